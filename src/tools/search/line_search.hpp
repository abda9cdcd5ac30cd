// Finding the lines of one file that a regular expression matches, by
// searching whole blocks of the file's bytes and only then locating the
// line around each match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
class FilteredRE2;
}  // namespace re2

namespace quorrin::platform {
class InputFile;
}

namespace quorrin::tools::search {

inline constexpr size_t kMaxLineBytes = 2097152;  // longest line a scan accepts, LF included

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
  Outcome scan(platform::InputFile& file, const std::function<bool(int64_t, std::string_view)>& on_line);

 private:
  bool searchBlock(std::string_view block, int64_t first_line,
                   const std::function<bool(int64_t, std::string_view)>& on_line);
  size_t findLiteral(const char* p, size_t from, size_t n) const;
  bool blockMayMatch(std::string_view block);

  const re2::RE2& re_;
  std::unique_ptr<re2::RE2> block_re_;  // null: test line by line
  std::string literal_;                 // the pattern, when it is a plain string
  size_t rare_at_ = 0;                  // offset of the literal's rarest byte
  bool rare_is_rare_ = false;           // worth a memchr for it
  // Strings a matching text must contain (lower-cased), and the tree that
  // says which combinations of them can match; null when none are known.
  struct Atom {
    std::string text;
    size_t rare_at;  // offset of its rarest byte
    int rank;        // how common that byte is
    int id;          // its number in the tree
  };
  std::unique_ptr<re2::FilteredRE2> prefilter_;
  std::vector<Atom> atoms_;  // rarest first
  std::vector<bool> absent_;
  std::vector<int> present_, potential_;
  std::unique_ptr<char[]> buf_;         // one buffer for all files
};

}  // namespace quorrin::tools::search
