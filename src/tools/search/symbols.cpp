/*
 * Finds where a name is defined or used across a source tree. scanSymbols walks the tree on
 * several threads and gives each worker its own LineSearcher for a whole-word expression of the
 * name. For each source file it keeps every matching line, or for definitions only the lines where
 * matchDefinition finds a pattern declaring that exact name. StopPoint gathers per-file hits in
 * walk order and works out where a sequential walk would have stopped, so later files and
 * directories are skipped. The hits are then sorted by path and line and rendered by renderHits.
 */
#include "tools/search/symbols.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "platform/dir_walk.hpp"
#include "tools/policy.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/tree_grep.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

// This is the hit count at which a sequential walk stops. The file that reaches it still
// contributes all of its hits, so the total may go above it.
constexpr size_t kHitStop = 200;

constexpr std::array<std::string_view, 22> kDefaultExtensions = {
    "go", "ts", "tsx", "js", "jsx", "py", "rs", "java", "kt", "c", "h",
    "cc", "cpp", "hpp", "cs", "rb", "php", "swift", "m", "mm", "vue", "svelte"};

struct DefinitionPattern {
  std::string_view kind;
  std::unique_ptr<RE2> re;
};

// The patterns are built once on first use, since a function-local static initialises
// thread-safely, and the worker threads then share them read-only. Group 1 of each expression
// captures the declared name. Order matters: the kind of the first pattern that declares the name
// is returned. So the later "func" pattern decides only when the earlier ones fail or the kind
// filter rules them out.
const std::vector<DefinitionPattern>& definitionPatterns() {
  static const std::vector<DefinitionPattern> patterns = [] {
    const std::pair<std::string_view, const char*> table[] = {
        {"func", R"(^\s*(?:func|fn|fn\s)\s+(?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*))"},
        {"type", R"(^\s*(?:type|struct|enum|interface|trait|impl)\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"class", R"(^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"const", R"(^\s*(?:export\s+)?(?:const|let|var|final|static)\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"method", R"(^\s*(?:public|private|protected|static|async|\s)*([A-Za-z_][A-Za-z0-9_]*)\s*\([^)]*\)\s*(?:\{|=>|:))"},
        {"def", R"(^\s*def\s+([A-Za-z_][A-Za-z0-9_]*))"},
        {"func", R"(^\s*(?:pub\s+)?(?:async\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*))"},
    };
    std::vector<DefinitionPattern> out;
    for (const auto& [kind, pattern] : table) out.push_back({kind, std::make_unique<RE2>(pattern)});
    return out;
  }();
  return patterns;
}

std::string_view lastSegment(std::string_view p) {
  // Either separator counts, so Windows-style paths also yield their base name.
  size_t i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

void scanOneFile(LineSearcher& searcher, platform::InputFile& file, const std::string& path, const std::string& name,
                 const std::string& kind, bool definitions_only, std::vector<SymbolHit>& hits) {
  // The scan's outcome is ignored. Lines reported before an open or read failure, or before a
  // too-long line, are kept. Returning true means the scan is never stopped early.
  searcher.scan(file, [&](int64_t number, std::string_view line) {
    std::string cut = cutLine(line);
    if (!definitions_only) {
      hits.push_back(SymbolHit{path, number, trim(cut), ""});
    } else if (auto k = matchDefinition(cut, name, kind)) {
      hits.push_back(SymbolHit{path, number, trim(cut), *k});
    }
    return true;
  });
}

// Where a sequential walk would have stopped: after the first file, in walk
// order, that brings the hits to kHitStop. Files are searched in any order
// by several threads, so the point moves earlier as files before it report
// hits; files and directories beyond it need not be read.
class StopPoint {
 public:
  struct FileHits {
    std::string rel;
    std::vector<SymbolHit> hits;
  };

  // Once set_ is true, files_ is never empty, because add keeps at least the file that reached
  // kHitStop. So back() is valid here. The atomic flag lets the common unset case skip the lock.
  bool beyond(std::string_view rel) {
    if (!set_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(mu_);
    return platform::walkOrderLess(files_.back().rel, rel);
  }

  void add(FileHits f) {
    std::lock_guard lock(mu_);
    // upper_bound places a file after any kept file that compares equal, so ties keep their
    // arrival order. Example: a with 150 hits, then c with 100, sets the stop at c. If b with 60
    // arrives later, a and b together reach 210, so the cut moves to b and c is dropped.
    auto at = std::upper_bound(files_.begin(), files_.end(), f, [](const FileHits& a, const FileHits& b) {
      return platform::walkOrderLess(a.rel, b.rel);
    });
    files_.insert(at, std::move(f));
    size_t total = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
      total += files_[i].hits.size();
      if (total >= kHitStop) {
        files_.resize(i + 1);
        set_.store(true, std::memory_order_release);
        break;
      }
    }
  }

  // The hits up to the stop point, and whether there is one (then only the
  // files up to it count as searched).
  std::vector<SymbolHit> take(std::optional<std::string>* stop) {
    // stop is left untouched when no stop point was ever set.
    if (set_.load()) *stop = files_.back().rel;
    std::vector<SymbolHit> out;
    for (auto& f : files_) std::move(f.hits.begin(), f.hits.end(), std::back_inserter(out));
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<FileHits> files_;  // in walk order
  std::atomic<bool> set_{false};
};

}  // namespace

std::optional<std::string> matchDefinition(std::string_view line, std::string_view name, std::string_view kind) {
  re2::StringPiece text(line.data(), line.size());
  for (const auto& p : definitionPatterns()) {
    re2::StringPiece declared;
    if (!RE2::PartialMatch(text, *p.re, &declared)) continue;
    // A pattern can match while its capture holds a different identifier. Only an exactly equal
    // name counts; otherwise the next pattern is tried.
    if (std::string_view(declared.data(), declared.size()) != name) continue;
    if (!kind.empty() && kind != p.kind) continue;
    return std::string(p.kind);
  }
  return std::nullopt;
}

bool isSourceFile(std::string_view path, const std::vector<std::string>& extensions) {
  std::string_view seg = lastSegment(path);
  // Example: "src/Main.CPP" gives "cpp", which is in the default set. "Makefile" has no dot and
  // "notes." has an empty extension, so both are refused.
  size_t dot = seg.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = to_lower(seg.substr(dot + 1));
  if (ext.empty()) return false;
  if (extensions.empty()) {
    return std::find(kDefaultExtensions.begin(), kDefaultExtensions.end(), ext) != kDefaultExtensions.end();
  }
  for (const auto& e : extensions) {
    // Given extensions are normalised on every call, so " .Go " becomes "go".
    std::string want = to_lower(trim(e));
    if (!want.empty() && want[0] == '.') want.erase(0, 1);
    if (want == ext) return true;
  }
  return false;
}

Result<ScanResult> scanSymbols(const Policy& policy, bool definitions_only, const std::string& name,
                               const std::string& path, const std::string& kind,
                               const std::vector<std::string>& extensions, const WalkControl& control) {
  std::string dir = trim(path);
  if (dir.empty()) dir = policy.Workspace();
  if (dir.empty()) return fail("no workspace set; pass a path");
  TRY_ASSIGN(std::string root, policy.CheckPath(dir));

  const std::string word = trim(name);
  const std::string want_kind = trim(to_lower(kind));
  RE2::Options opts;
  opts.set_log_errors(false);
  // The name is quoted and bounded by \b, so "get" matches in "get(x)" but not in "getter". The
  // searchers keep a reference to this expression, and as a local here it outlives them.
  RE2 re("\\b" + RE2::QuoteMeta(word) + "\\b", opts);
  if (!re.ok()) return fail("invalid name: " + re.error());

  // Symbolic links are confined to policy-readable paths in every sandbox mode except full access.
  const bool confine_links = policy.Sandbox() != kDangerFullAccess;
  platform::ParallelWalkOptions walk;
  walk.skip_dir = isSkippedDir;
  walk.workers = control.workers;
  walk.cancelled = control.cancelled;
  StopPoint stop;
  // Directories ordered after the current stop point are not entered at all.
  walk.enter_dir = [&stop](std::string_view rel) { return !stop.beyond(rel); };
  struct Worker {
    std::unique_ptr<LineSearcher> searcher;
    platform::InputFile input;
    // Each worker appends only to its own list, so no lock is needed. A file is recorded before
    // the link check and the open, so it counts as searched even when it is not read.
    std::vector<std::string> searched;  // the source files met, by path from the root
  };
  std::vector<Worker> workers(platform::walkWorkers(walk.workers));
  platform::walkTreeParallel(root, walk, [&](unsigned w, const platform::WalkEntry& e) {
    // Files beyond the stop point are skipped before being recorded. The stop can still move
    // earlier after a file was recorded, so the count below filters again.
    if (!isSourceFile(e.name(), extensions) || stop.beyond(e.rel())) return platform::WalkAction::Continue;
    Worker& worker = workers[w];
    worker.searched.emplace_back(e.rel());
    std::string file = joinRel(root, e.rel());
    // A link may point out of the workspace; read it only where the policy
    // would let the path itself be read.
    if (e.is_symlink() && confine_links && !policy.CheckPath(file)) return platform::WalkAction::Continue;
    if (!e.open(worker.input)) return platform::WalkAction::Continue;
    // The searcher is made lazily, so a worker that never reads a file allocates no searcher or
    // buffer.
    if (!worker.searcher) worker.searcher = std::make_unique<LineSearcher>(re);
    StopPoint::FileHits found{std::string(e.rel()), {}};
    scanOneFile(*worker.searcher, worker.input, file, word, want_kind, definitions_only, found.hits);
    worker.input.close();
    // Only files with hits enter StopPoint, so a file without hits never becomes the stop point.
    if (!found.hits.empty()) stop.add(std::move(found));
    return platform::WalkAction::Continue;
  });
  ScanResult result;
  std::optional<std::string> stopped_at;
  result.hits = stop.take(&stopped_at);
  for (const auto& worker : workers) {
    for (const auto& rel : worker.searched) {
      // A file counts when there is no stop point, or when it is not ordered after the stop point.
      // This matches what a sequential walk would have searched.
      if (!stopped_at || !platform::walkOrderLess(*stopped_at, rel)) ++result.files;
    }
  }
  // Hits are re-sorted from walk order into plain path string order, which renderHits relies on to
  // group each file's hits. The stable sort keeps equal entries in the order they were collected.
  std::stable_sort(result.hits.begin(), result.hits.end(), [](const SymbolHit& a, const SymbolHit& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Line < b.Line;
  });
  return result;
}

std::string renderHits(std::string_view label, std::string_view name, const std::vector<SymbolHit>& hits, int files) {
  if (hits.empty()) return fmt::format("no {} of {} found (searched {} files)", label, quote(name), files);
  std::string out = fmt::format("{} {} of {} (searched {} files):\n\n", hits.size(), label, quote(name), files);
  const std::string* prev = nullptr;
  for (const auto& h : hits) {
    // A path heading is printed whenever the path changes, so hits must arrive grouped by path.
    // prev points into hits, which this function does not modify.
    if (prev == nullptr || *prev != h.Path) {
      std::string shown = h.Path;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      out += shown;
      out += '\n';
      prev = &h.Path;
    }
    if (!h.Kind.empty()) {
      out += fmt::format("  {}: [{}] {}\n", h.Line, h.Kind, h.Text);
    } else {
      out += fmt::format("  {}: {}\n", h.Line, h.Text);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quorrin::tools::search
