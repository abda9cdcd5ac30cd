#include "tools/search/collect.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/dir_walk.hpp"
#include "tools/search/glob_match.hpp"
#include "util/paths.hpp"

namespace quorrin::tools::search {

namespace {

using platform::FileInfo;
using platform::WalkAction;
using platform::WalkEntry;

constexpr std::array<std::string_view, 11> kSkipped = {
    ".git", ".hg", ".svn", "node_modules", "vendor", "dist", "build", "__pycache__", ".venv", "venv", "target"};

// The pattern as the walk tests it: backslashes as "/", and "**/X" with no
// "/" in X reduced to X on base names (as "*" never crosses a "/", only the
// last segment of a path can match X).
struct WalkPattern {
  std::string text;
  bool base_only = false;
  bool all = false;

  explicit WalkPattern(std::string pattern) : text(std::move(pattern)) {
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() > 3 && text.compare(0, 3, "**/") == 0 && text.find('/', 3) == std::string::npos) {
      text.erase(0, 3);
    }
    base_only = text.find('/') == std::string::npos;
    all = text == "*";
  }
  bool matches(std::string_view rel) const { return all || matchGlob(text, rel, base_only); }
};

platform::ParallelWalkOptions walkOptions(const WalkControl& control) {
  platform::ParallelWalkOptions opts;
  opts.skip_dir = isSkippedDir;
  opts.workers = control.workers;
  opts.cancelled = control.cancelled;
  return opts;
}

bool ranksBefore(const FoundFile& a, const FoundFile& b) { return ranksFirst(a.mod_time, a.rel, b.mod_time, b.rel); }

}  // namespace

bool isSkippedDir(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

WalkControl walkControl(const ContextPtr& ctx) {
  WalkControl control;
  if (ctx) control.cancelled = [ctx] { return ctx->done(); };
  return control;
}

std::optional<Error> cancelledBy(const ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  return ctx->err();
}

bool ranksFirst(int64_t mod_time_a, std::string_view rel_a, int64_t mod_time_b, std::string_view rel_b) {
  return mod_time_a != mod_time_b ? mod_time_a > mod_time_b : platform::walkOrderLess(rel_a, rel_b);
}

std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size,
                                    const WalkControl& control) {
  const WalkPattern wp(std::move(pattern));
  const auto opts = walkOptions(control);
  std::vector<std::vector<FoundFile>> found(platform::walkWorkers(opts.workers));
  platform::walkTreeParallel(root, opts, [&](unsigned worker, const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    FoundFile f;
    f.rel.assign(e.rel());
    f.is_link = e.is_symlink();
    FileInfo info = e.lstat();
    if (info.ok) {
      f.mod_time = info.mod_time;
      if (want_size && !f.is_link) f.size = info.size;
    }
    if (want_size && f.is_link) {
      FileInfo target = e.stat();
      if (target.ok) f.size = target.size;
    }
    found[worker].push_back(std::move(f));
    return WalkAction::Continue;
  });
  std::vector<FoundFile> out = std::move(found[0]);
  for (size_t w = 1; w < found.size(); ++w) {
    out.insert(out.end(), std::make_move_iterator(found[w].begin()), std::make_move_iterator(found[w].end()));
  }
  std::sort(out.begin(), out.end(), ranksBefore);
  return out;
}

std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total,
                                   const WalkControl& control) {
  const WalkPattern wp(std::move(pattern));
  const auto opts = walkOptions(control);
  // Per worker, a heap with the oldest kept file on top, so a newer one can
  // replace it; the workers' heaps together hold the `limit` newest.
  struct Kept {
    std::vector<FoundFile> heap;
    size_t total = 0;
  };
  std::vector<Kept> kept(platform::walkWorkers(opts.workers));
  platform::walkTreeParallel(root, opts, [&](unsigned worker, const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    auto& [heap, count] = kept[worker];
    ++count;
    FileInfo info = e.lstat();
    const int64_t mod_time = info.ok ? info.mod_time : 0;
    if (heap.size() == limit) {
      if (limit == 0 || !ranksFirst(mod_time, e.rel(), heap.front().mod_time, heap.front().rel)) {
        return WalkAction::Continue;
      }
      std::pop_heap(heap.begin(), heap.end(), ranksBefore);
      heap.pop_back();
    }
    FoundFile f;
    f.rel.assign(e.rel());
    f.is_link = e.is_symlink();
    f.mod_time = mod_time;
    heap.push_back(std::move(f));
    std::push_heap(heap.begin(), heap.end(), ranksBefore);
    return WalkAction::Continue;
  });
  std::vector<FoundFile> out;
  *total = 0;
  for (auto& k : kept) {
    *total += k.total;
    out.insert(out.end(), std::make_move_iterator(k.heap.begin()), std::make_move_iterator(k.heap.end()));
  }
  std::sort(out.begin(), out.end(), ranksBefore);
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<std::string> globFiles(const std::string& root, const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& f : collectFiles(root, pattern, false)) out.push_back(joinRel(root, f.rel));
  return out;
}

std::string joinRel(const std::string& root, std::string_view rel) {
  if (rel == ".") return root;
  std::string out;
  out.reserve(root.size() + 1 + rel.size());
  out += root;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

std::string displayPath(const std::string& workspace, const std::string& abs_path) {
  std::string shown = abs_path;
  if (!workspace.empty()) {
    if (auto r = paths::rel(workspace, abs_path)) shown = std::move(*r);
  }
  // Shown with '/' on every system, relative or not.
  if constexpr (paths::kSeparator != '/') std::replace(shown.begin(), shown.end(), paths::kSeparator, '/');
  return shown;
}

}  // namespace quorrin::tools::search
