/*
 * Walks a tree in parallel, skipping directories with the names in kSkipped, and collects the
 * files that match a glob pattern, ranked newest first with platform walk order breaking ties.
 * Each worker appends only to its own vector, indexed by worker number, and the vectors are merged
 * and sorted after the walk. newestFiles bounds each worker's list at twice `limit` with
 * nth_element and uses the limit-th file as a bar for later entries. WalkControl carries the
 * worker count and a cancellation test taken from a context.
 */
#include "tools/search/collect.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "platform/dir_walk.hpp"
#include "tools/search/glob_match.hpp"
#include "util/paths.hpp"

namespace quorrin::tools::search {

namespace {

using platform::FileInfo;
using platform::WalkAction;
using platform::WalkEntry;

// Compared exactly against a directory's base name by isSkippedDir.
constexpr std::array<std::string_view, 11> kSkipped = {
    ".git", ".hg", ".svn", "node_modules", "vendor", "dist", "build", "__pycache__", ".venv", "venv", "target"};

// The pattern as the walk tests it: backslashes as "/", and "**/X" with no
// "/" in X reduced to X on base names (as "*" never crosses a "/", only the
// last segment of a path can match X).
// The commonest base-name patterns, "*.ext" and a plain name, are a
// comparison of the name's end or of the whole name.
struct WalkPattern {
  std::string text;
  bool base_only = false;
  bool all = false;
  enum class Plain : uint8_t { No, Suffix, Name } plain = Plain::No;
  std::string_view literal;  // of a plain pattern

  explicit WalkPattern(std::string pattern) : text(std::move(pattern)) {
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() > 3 && text.compare(0, 3, "**/") == 0 && text.find('/', 3) == std::string::npos) {
      text.erase(0, 3);
    }
    base_only = text.find('/') == std::string::npos;
    all = text == "*";
    // "*.go" becomes Suffix with literal ".go", and "Makefile" becomes Name. Backslashes have
    // become '/', and a base-only pattern has none, so only "*?[]" can make a pattern non-plain.
    if (base_only && !all && !text.empty()) {
      const bool star = text[0] == '*';
      // literal views into text.
      literal = std::string_view(text).substr(star ? 1 : 0);
      if (literal.find_first_of("*?[]") == std::string_view::npos) plain = star ? Plain::Suffix : Plain::Name;
    }
  }
  bool matches(std::string_view rel) const {
    if (all) return true;
    switch (plain) {
      case Plain::Suffix:
      case Plain::Name: {
        const size_t slash = rel.rfind('/');
        const std::string_view base = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
        // A Suffix literal must end the base name: ".go" matches "a/main.go" but not "go".
        return plain == Plain::Name ? base == literal
                                    : base.size() >= literal.size() &&
                                          base.compare(base.size() - literal.size(), literal.size(), literal) == 0;
      }
      case Plain::No:
        break;
    }
    return matchGlob(text, rel, base_only);
  }
};

platform::ParallelWalkOptions walkOptions(const WalkControl& control) {
  platform::ParallelWalkOptions opts;
  opts.skip_dir = isSkippedDir;
  // workers and cancelled pass straight through from the control.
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
  // With a null context, cancelled stays empty.
  if (ctx) control.cancelled = [ctx] { return ctx->done(); };
  return control;
}

std::optional<Error> cancelledBy(const ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  // Whatever the context's err reports; nothing with a null context.
  return ctx->err();
}

bool ranksFirst(int64_t mod_time_a, std::string_view rel_a, int64_t mod_time_b, std::string_view rel_b) {
  // Equal times fall back to the platform's walk order of the relative paths.
  return mod_time_a != mod_time_b ? mod_time_a > mod_time_b : platform::walkOrderLess(rel_a, rel_b);
}

std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size,
                                    const WalkControl& control) {
  const WalkPattern wp(std::move(pattern));
  const auto opts = walkOptions(control);
  // One vector per worker, so the callback takes no lock.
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
  // Workers finish in any order, so only the final sort fixes the ranking.
  std::sort(out.begin(), out.end(), ranksBefore);
  return out;
}

std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total,
                                   const WalkControl& control) {
  const WalkPattern wp(std::move(pattern));
  const auto opts = walkOptions(control);
  // Per worker, up to twice `limit` files that may rank among the first
  // `limit`; when full, the first `limit` are kept and the last of them
  // becomes the bar that a file must rank before to be kept at all, so
  // most files cost one comparison of times.
  struct Kept {
    std::vector<FoundFile> files;
    size_t total = 0;
    std::optional<FoundFile> bar;
  };
  std::vector<Kept> kept(platform::walkWorkers(opts.workers));
  platform::walkTreeParallel(root, opts, [&](unsigned worker, const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    Kept& k = kept[worker];
    ++k.total;
    // With limit 0 matches are only counted.
    if (limit == 0) return WalkAction::Continue;
    FileInfo info = e.lstat();
    const int64_t mod_time = info.ok ? info.mod_time : 0;
    // Once a bar exists, a file must rank before it to be kept, mostly costing one time
    // comparison.
    if (k.bar && !ranksFirst(mod_time, e.rel(), k.bar->mod_time, k.bar->rel)) return WalkAction::Continue;
    FoundFile f;
    f.rel.assign(e.rel());
    f.is_link = e.is_symlink();
    f.mod_time = mod_time;
    k.files.push_back(std::move(f));
    // At 2 × limit files, nth_element moves the limit best ones to the front, which are kept, and
    // the last of them becomes the bar. With limit 3, six files shrink to the best three.
    if (k.files.size() == 2 * limit) {
      std::nth_element(k.files.begin(), k.files.begin() + static_cast<ptrdiff_t>(limit - 1), k.files.end(), ranksBefore);
      k.files.resize(limit);
      k.bar = k.files.back();
    }
    return WalkAction::Continue;
  });
  std::vector<FoundFile> out;
  *total = 0;
  for (auto& k : kept) {
    *total += k.total;
    out.insert(out.end(), std::make_move_iterator(k.files.begin()), std::make_move_iterator(k.files.end()));
  }
  // Each worker kept its own best files, so the merged lists are sorted again and cut to `limit`.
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
  // "." names the root itself; otherwise '/' is added only when root lacks a trailing one.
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
