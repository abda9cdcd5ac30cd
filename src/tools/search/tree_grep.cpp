#include "tools/search/tree_grep.hpp"

#include <fmt/format.h>

#include "platform/dir_walk.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/glob_match.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

using platform::FileInfo;
using platform::WalkAction;
using platform::WalkEntry;

std::string_view lastSegment(std::string_view path) {
  size_t i = path.rfind('/');
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

// A file with matches that may still be shown, ranked newest first and then
// in walk order.
struct Candidate {
  int64_t mod_time;
  uint64_t order;
  std::string rel;
  std::vector<std::string> matches;
  bool cut_short;  // a line too long followed the matches
};

bool ranksBefore(int64_t mt_a, uint64_t ord_a, int64_t mt_b, uint64_t ord_b) {
  return mt_a != mt_b ? mt_a > mt_b : ord_a < ord_b;
}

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

std::vector<GrepFileResult> grepTree(const std::string& root, LineSearcher& searcher, const std::string& include,
                                     int max_total, const std::function<bool(const std::string&)>& follow_link) {
  // Only the files that can still contribute are kept: once the ones ranked
  // first hold max_total matches, anything ranked after them is dropped (a
  // file whose long line may void it counts as holding none).
  std::vector<Candidate> kept;
  bool full = false;
  uint64_t order = 0;
  platform::InputFile file;
  platform::walkTree(root, isSkippedDir, [&](const WalkEntry& e) {
    const uint64_t my_order = order++;
    std::string_view base = e.rel() == "." ? lastSegment(root) : e.name();
    if (!include.empty() && !shellMatch(include, base)) return WalkAction::Continue;
    FileInfo info = e.lstat();
    if (!info.ok) return WalkAction::Continue;
    int64_t size = info.size;
    if (e.is_symlink()) {
      FileInfo target = e.stat();
      if (!target.ok) return WalkAction::Continue;
      size = target.size;
    }
    if (size > kMaxGrepFileBytes) return WalkAction::Continue;
    if (full && !ranksBefore(info.mod_time, my_order, kept.back().mod_time, kept.back().order)) {
      return WalkAction::Continue;
    }
    int before = 0;
    size_t at = 0;
    for (; at < kept.size(); ++at) {
      if (!ranksBefore(kept[at].mod_time, kept[at].order, info.mod_time, my_order)) break;
      if (!kept[at].cut_short) before += static_cast<int>(kept[at].matches.size());
    }
    const int room = max_total - before;
    if (room <= 0) return WalkAction::Continue;
    if (e.is_symlink() && !follow_link(joinRel(root, e.rel()))) return WalkAction::Continue;
    if (!e.open(file)) return WalkAction::Continue;

    std::vector<std::string> found;
    auto outcome = searcher.scan(file, [&](int64_t number, std::string_view line) {
      found.push_back(formatMatch(number, line));
      return static_cast<int>(found.size()) < room;
    });
    file.close();
    if (found.empty()) return WalkAction::Continue;
    if (outcome == LineSearcher::Outcome::OpenFailed || outcome == LineSearcher::Outcome::ReadFailed) {
      return WalkAction::Continue;
    }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at),
                Candidate{info.mod_time, my_order, std::string(e.rel()), std::move(found),
                          outcome == LineSearcher::Outcome::LineTooLong});
    int total = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i].cut_short) total += static_cast<int>(kept[i].matches.size());
      if (total >= max_total) {
        kept.resize(i + 1);
        full = true;
        break;
      }
    }
    return WalkAction::Continue;
  });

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
