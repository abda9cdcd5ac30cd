// Shared parts of glob, grep and the symbol search: shell-pattern matching,
// the file collection, and line-oriented searching of a file's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace re2 {
class RE2;
class FilteredRE2;
}

namespace quorrin::tools {

class Policy;
class InputFile;

inline constexpr size_t kMaxLineBytes = 2097152;  // longest line a scan accepts, LF included
inline constexpr size_t kMaxShownLine = 2000;     // bytes of a matching line that are shown
inline constexpr int64_t kMaxGrepFileBytes = 2097152;

// Shell-pattern match ("*", "?", "[...]" with ranges and "^"; backslash
// escapes). A malformed pattern matches nothing.
bool shellMatch(std::string_view pattern, std::string_view name);

// glob's rule: against the base name when `base_only`, else against the
// whole relative path, where a leading "**/" lets the rest match any suffix
// that starts after a "/".
bool matchGlob(std::string_view pattern, std::string_view rel, bool base_only);

struct FoundFile {
  std::string rel;  // relative to the walk's root, '/'-separated
  int64_t mod_time = 0;
  int64_t size = -1;  // -1 when unknown (only filled when asked for)
  bool is_link = false;
};

// The walk of glob and grep: every file below `root` (outside skipped
// directories) matching `pattern`, newest first (ties in walk order).
// With `want_size`, the size of what each entry names (links followed).
std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size);

// glob's view of collectFiles: the `limit` newest matches in the same
// order, and in `*total` how many there are in all.
std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total);

// The absolute paths of collectFiles.
std::vector<std::string> globFiles(const std::string& root, const std::string& pattern);

// `root` + "/" + rel, for rel "." the root itself.
std::string joinRel(const std::string& root, std::string_view rel);

// How glob and grep show a path: relative to the workspace with "/"
// separators, or the absolute path when no relative path can be formed.
std::string displayPath(const std::string& workspace, const std::string& abs_path);

// A matching line as shown: cut to 2000 bytes plus "…" when longer.
std::string cutLine(std::string_view line);

// The lines of one file that a regular expression matches, found by
// searching whole blocks of the file's bytes and only then locating the
// line around each match.
class LineSearcher {
 public:
  // `re` is matched unanchored within each line (as a line-by-line search
  // would); it must outlive the searcher.
  explicit LineSearcher(const re2::RE2& re);
  ~LineSearcher();

  enum class Outcome { Done, Stopped, OpenFailed, ReadFailed, LineTooLong };

  // Reads `path` line by line (LF ends a line, a CR before it is dropped, a
  // last line without LF counts) and calls `on_line(number, line)` for each
  // line the expression matches; returning false stops the scan. A line of
  // kMaxLineBytes bytes or more (LF included) ends the scan with
  // LineTooLong after the lines before it were reported.
  Outcome scan(const std::string& path, const std::function<bool(int64_t, std::string_view)>& on_line);
  Outcome scan(InputFile& file, const std::function<bool(int64_t, std::string_view)>& on_line);

 private:
  bool searchBlock(std::string_view block, int64_t first_line,
                   const std::function<bool(int64_t, std::string_view)>& on_line);
  size_t findLiteral(const char* p, size_t from, size_t n) const;
  bool blockMayMatch(std::string_view block) const;

  const re2::RE2& re_;
  std::unique_ptr<re2::RE2> block_re_;  // null: test line by line
  std::string literal_;                 // the pattern, when it is a plain string
  size_t rare_at_ = 0;                  // offset of the literal's rarest byte
  bool rare_is_rare_ = false;           // worth a memchr for it
  // Strings a matching text must contain (lower-cased), and the tree that
  // says which combinations of them can match; null when none are known.
  std::unique_ptr<re2::FilteredRE2> prefilter_;
  std::vector<std::string> atoms_;
  std::unique_ptr<char[]> buf_;         // one buffer for all files
};

struct GrepFileResult {
  std::string path;  // absolute
  std::vector<std::string> matches;
};

// grep's whole search in one pass over the tree. The result is what
// searching the files newest first (ties in walk order) with grepFile, with
// max = `max_total` minus the matches so far, would report; files whose
// base name does not match `include` (when given), larger than
// kMaxGrepFileBytes, or links that `follow_link` refuses are left out.
// Files that cannot rank among the first `max_total` matches any more are
// not read.
std::vector<GrepFileResult> grepTree(const std::string& root, LineSearcher& searcher, const std::string& include,
                                     int max_total, const std::function<bool(const std::string&)>& follow_link);

// grep's per-file search: at most `max` formatted matches "Line %d: %s".
// A file that cannot be read, or has a line that is too long, is an error.
Result<std::vector<std::string>> grepFile(LineSearcher& searcher, const std::string& path, int max);

}  // namespace quorrin::tools
