#include "tools/search/tree_grep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dir_walk.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/glob_match.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

using platform::FileInfo;
using platform::WalkAction;
using platform::WalkEntry;

// The root's base name; the root may be written with the system's separator.
std::string_view lastSegment(std::string_view path) {
  size_t i = path.find_last_of(paths::kSeparator == '/' ? "/" : "/\\");
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

// A file with matches that may still be shown, ranked newest first and then
// in walk order.
struct Candidate {
  int64_t mod_time;
  std::string rel;
  std::vector<std::string> matches;
  bool cut_short;  // a line too long followed the matches
};

// The files with matches that may still be shown, shared by the walk's
// threads. Only the files that can still contribute are kept: once the ones
// ranked first hold max_total matches, anything ranked after them is
// dropped (a file whose long line may void it counts as holding none).
class Ranking {
 public:
  explicit Ranking(int max_total) : max_total_(max_total) {}

  // How many matches a file of this rank may still add: max_total minus the
  // matches of the files known to rank before it (0: it cannot show). Files
  // found later may rank before it too, so this is an upper bound; the
  // final cut in take() settles it.
  int room(int64_t mod_time, std::string_view rel) {
    if (!full()) return max_total_;
    std::lock_guard lock(mu_);
    if (!ranksFirst(mod_time, rel, kept_.back().mod_time, kept_.back().rel)) return 0;
    int before = 0;
    for (const auto& c : kept_) {
      if (!ranksFirst(c.mod_time, c.rel, mod_time, rel)) break;
      if (!c.cut_short) before += static_cast<int>(c.matches.size());
    }
    return max_total_ - before;
  }

  void add(Candidate c) {
    std::lock_guard lock(mu_);
    auto at = std::upper_bound(kept_.begin(), kept_.end(), c, [](const Candidate& a, const Candidate& b) {
      return ranksFirst(a.mod_time, a.rel, b.mod_time, b.rel);
    });
    kept_.insert(at, std::move(c));
    int total = 0;
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (!kept_[i].cut_short) total += static_cast<int>(kept_[i].matches.size());
      if (total >= max_total_) {
        kept_.resize(i + 1);
        full_.store(true, std::memory_order_release);
        break;
      }
    }
  }

  // Whether the files kept already fill max_total: only files ranking
  // before them may still show.
  bool full() const { return full_.load(std::memory_order_acquire); }

  std::vector<Candidate> take() { return std::move(kept_); }

 private:
  const int max_total_;
  std::mutex mu_;
  std::vector<Candidate> kept_;
  std::atomic<bool> full_{false};
};

std::string formatMatch(int64_t number, std::string_view line) {
  return fmt::format("Line {}: {}", number, trim(cutLine(line)));
}

}  // namespace

std::string cutLine(std::string_view line) {
  if (line.size() <= kMaxShownLine) return std::string(line);
  std::string out(line.substr(0, kMaxShownLine));
  out += "…";
  return out;
}

std::vector<GrepFileResult> grepTree(const std::string& root, const re2::RE2& re, const std::string& include,
                                     int max_total, const std::function<bool(const std::string&)>& follow_link,
                                     const WalkControl& control) {
  platform::ParallelWalkOptions opts;
  opts.skip_dir = isSkippedDir;
  opts.workers = control.workers;
  opts.cancelled = control.cancelled;
  // Each worker has its own searcher (and with it its read buffer), made
  // when it first has a file to read.
  struct Worker {
    std::unique_ptr<LineSearcher> searcher;
    platform::InputFile file;
  };
  std::vector<Worker> workers(platform::walkWorkers(opts.workers));
  Ranking ranking(max_total);
  platform::walkTreeParallel(root, opts, [&](unsigned w, const WalkEntry& e) {
    std::string_view base = e.rel() == "." ? lastSegment(root) : e.name();
    if (!include.empty() && !shellMatch(include, base)) return WalkAction::Continue;
    Worker& worker = workers[w];
    FileInfo info;
    int room = 0;
    if (!e.is_symlink() && !ranking.full()) {
      // Any file may still rank: open it first and take size and time from
      // the open file, one look-up less than asking for them by name.
      if (!e.open(worker.file, &info)) return WalkAction::Continue;
      if (info.size > kMaxGrepFileBytes) return WalkAction::Continue;
      room = ranking.room(info.mod_time, e.rel());
      if (room <= 0) return WalkAction::Continue;
    } else {
      info = e.lstat();
      if (!info.ok) return WalkAction::Continue;
      int64_t size = info.size;
      if (e.is_symlink()) {
        FileInfo target = e.stat();
        if (!target.ok) return WalkAction::Continue;
        size = target.size;
      }
      if (size > kMaxGrepFileBytes) return WalkAction::Continue;
      room = ranking.room(info.mod_time, e.rel());
      if (room <= 0) return WalkAction::Continue;
      if (e.is_symlink() && !follow_link(joinRel(root, e.rel()))) return WalkAction::Continue;
      if (!e.open(worker.file)) return WalkAction::Continue;
    }
    if (!worker.searcher) worker.searcher = std::make_unique<LineSearcher>(re);

    std::vector<std::string> found;
    auto outcome = worker.searcher->scan(worker.file, [&](int64_t number, std::string_view line) {
      found.push_back(formatMatch(number, line));
      return static_cast<int>(found.size()) < room;
    });
    worker.file.close();
    if (found.empty()) return WalkAction::Continue;
    if (outcome == LineSearcher::Outcome::OpenFailed || outcome == LineSearcher::Outcome::ReadFailed) {
      return WalkAction::Continue;
    }
    ranking.add(Candidate{info.mod_time, std::string(e.rel()), std::move(found),
                          outcome == LineSearcher::Outcome::LineTooLong});
    return WalkAction::Continue;
  });

  std::vector<Candidate> kept = ranking.take();
  std::vector<GrepFileResult> out;
  int total = 0;
  for (auto& c : kept) {
    const int room = max_total - total;
    if (room <= 0) break;
    // Searched alone with this room, a file with a long line fails unless
    // the room fills before that line.
    if (c.cut_short && static_cast<int>(c.matches.size()) < room) continue;
    if (static_cast<int>(c.matches.size()) > room) c.matches.resize(static_cast<size_t>(room));
    total += static_cast<int>(c.matches.size());
    out.push_back(GrepFileResult{joinRel(root, c.rel), std::move(c.matches)});
  }
  return out;
}

Result<std::vector<std::string>> grepFile(LineSearcher& searcher, const std::string& path, int max) {
  std::vector<std::string> out;
  if (max <= 0) return out;
  auto outcome = searcher.scan(path, [&](int64_t number, std::string_view line) {
    out.push_back(formatMatch(number, line));
    return static_cast<int>(out.size()) < max;
  });
  switch (outcome) {
    case LineSearcher::Outcome::OpenFailed:
      return fail("open " + path + ": cannot open file");
    case LineSearcher::Outcome::ReadFailed:
      return fail("read " + path + ": read failed");
    case LineSearcher::Outcome::LineTooLong:
      return fail("read " + path + ": token too long");
    default:
      return out;
  }
}

}  // namespace quorrin::tools::search
