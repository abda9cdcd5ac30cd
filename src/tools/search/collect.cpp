#include "tools/search/collect.hpp"

#include <algorithm>
#include <array>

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

bool newer(const FoundFile& a, uint64_t order_a, const FoundFile& b, uint64_t order_b) {
  return a.mod_time != b.mod_time ? a.mod_time > b.mod_time : order_a < order_b;
}

}  // namespace

bool isSkippedDir(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size) {
  const WalkPattern wp(std::move(pattern));
  std::vector<FoundFile> out;
  platform::walkTree(root, isSkippedDir, [&](const WalkEntry& e) {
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
    out.push_back(std::move(f));
    return WalkAction::Continue;
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.mod_time > b.mod_time; });
  return out;
}

std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total) {
  const WalkPattern wp(std::move(pattern));
  // A heap with the oldest kept file on top, so a newer one can replace it.
  std::vector<std::pair<FoundFile, uint64_t>> heap;
  auto older_on_top = [](const auto& a, const auto& b) { return newer(a.first, a.second, b.first, b.second); };
  uint64_t order = 0;
  *total = 0;
  platform::walkTree(root, isSkippedDir, [&](const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    ++*total;
    FoundFile f;
    f.is_link = e.is_symlink();
    FileInfo info = e.lstat();
    if (info.ok) f.mod_time = info.mod_time;
    const uint64_t my_order = order++;
    if (heap.size() == limit) {
      if (limit == 0 || !newer(f, my_order, heap.front().first, heap.front().second)) return WalkAction::Continue;
      std::pop_heap(heap.begin(), heap.end(), older_on_top);
      heap.pop_back();
    }
    f.rel.assign(e.rel());
    heap.emplace_back(std::move(f), my_order);
    std::push_heap(heap.begin(), heap.end(), older_on_top);
    return WalkAction::Continue;
  });
  std::sort(heap.begin(), heap.end(), older_on_top);
  std::vector<FoundFile> out;
  out.reserve(heap.size());
  for (auto& [f, _] : heap) out.push_back(std::move(f));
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
  if (workspace.empty()) return abs_path;
  auto r = paths::rel(workspace, abs_path);
  return r ? *r : abs_path;
}

}  // namespace quorrin::tools::search
