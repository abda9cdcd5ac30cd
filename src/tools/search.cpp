/*
 * Matches shell patterns against paths, collects the files of a tree ranked newest first, and
 * finds the lines of a file that a regular expression matches. collectFiles and newestFiles filter
 * walkTree's entries through WalkPattern and order them by modification time, with walk order
 * breaking ties. LineSearcher reads each file into one reused buffer in blocks that end after a
 * newline, drops the CR of each CR LF in place, and hands every block to searchBlock. searchBlock
 * can skip a block through a FilteredRE2 prefilter, then uses a per-line match, a literal byte
 * search or a multi-line RE2 over the block. grepTree and grepFile turn the reported lines into
 * formatted matches.
 */
#include "tools/search.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tools/walk.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::tools {

namespace {

// ---- shell patterns --------------------------------------------------------
//
// Same grammar and the same chunk-by-chunk matching as the usual shell
// pattern matcher of path libraries: the pattern is cut into runs of stars
// followed by a literal chunk, each chunk matched at the leftmost position
// that lets the rest go on.

enum class Verdict { No, Yes, Bad };

// Strips the leading stars (setting `star`), then takes the chunk up to the next '*' outside a
// bracket class. For example, "*.c*x" gives star true, chunk ".c", and leaves "*x" in `pattern`.
void scanChunk(std::string_view& pattern, bool& star, std::string_view& chunk) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // An escape swallows the byte after it, so "\*" never ends a chunk; a lone trailing
      // backslash stays in the chunk and matchChunk reports it as Bad.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
}

// One character of a class: the rune, or false for a malformed class.
bool classChar(std::string_view& chunk, char32_t& r) {
  // Empty means the class never closed; '-' or ']' cannot start a range bound.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  size_t n = 0;
  r = utf8::decode(chunk, &n);
  // A replacement rune of length one marks an invalid UTF-8 byte, which makes the class malformed.
  if (r == utf8::kReplacement && n == 1) return false;
  chunk.remove_prefix(n);
  // Something must follow the character, at least the closing ']', or the class is unterminated.
  return !chunk.empty();
}

// Matches `chunk` at the start of `s`; on success `rest` is what is left.
Verdict matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  // Once `failed` is set the loop stops consuming `s` but keeps parsing the chunk, so a malformed
  // class further on still yields Bad rather than No.
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        // When the match has already failed, r stays 0 and the class result no longer matters.
        char32_t r = 0;
        if (!failed) {
          size_t n = 0;
          r = utf8::decode(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          // A ']' closes the class only after at least one range, and classChar rejects a leading
          // ']', so "[]" is Bad.
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!classChar(chunk, lo)) return Verdict::Bad;
          char32_t hi = lo;
          // Safe to read chunk[0]: classChar returned true only with bytes left.
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!classChar(chunk, hi)) return Verdict::Bad;
          }
          // Bounds are inclusive: "[a-c]" takes 'b' because 0x61 <= 0x62 <= 0x63.
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        // Without '^' no range hit fails; with '^' any range hit fails.
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          // '?' never matches '/'; otherwise it consumes one whole UTF-8 rune.
          if (s[0] == '/') failed = true;
          size_t n = 0;
          utf8::decode(s, &n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return Verdict::Bad;
        [[fallthrough]];
      default:
        if (!failed) {
          // Plain bytes are compared one at a time, so a multi-byte character takes several
          // iterations.
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return Verdict::No;
  rest = s;
  return Verdict::Yes;
}

Verdict shellMatchImpl(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    scanChunk(pattern, star, chunk);
    // A trailing star matches whatever is left, provided it holds no '/'.
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos ? Verdict::Yes : Verdict::No;
    std::string_view t;
    Verdict v = matchChunk(chunk, name, t);
    // The chunk is accepted at the current position only if it used up the name or more pattern
    // follows; the last chunk must end exactly at the name's end.
    if (v == Verdict::Yes && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (v == Verdict::Bad) return Verdict::Bad;
    bool advanced = false;
    // With a star, the chunk is retried at each later start, skipping i + 1 bytes, and stops at
    // the first '/' since a star cannot cross it.
    if (star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        Verdict w = matchChunk(chunk, name.substr(i + 1), t);
        if (w == Verdict::Yes) {
          // The last chunk matched but left bytes over, so a later start is tried. For "*.c" on
          // "a.c.c", skipping one byte leaves ".c" and is rejected; skipping three empties the
          // name and is accepted.
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          advanced = true;
          break;
        }
        if (w == Verdict::Bad) return Verdict::Bad;
      }
    }
    if (advanced) continue;
    // A failed match still reports a malformed remainder.
    while (!pattern.empty()) {
      scanChunk(pattern, star, chunk);
      std::string_view ignored;
      // Matching against an empty string only checks the chunk's syntax.
      if (matchChunk(chunk, "", ignored) == Verdict::Bad) return Verdict::Bad;
    }
    return Verdict::No;
  }
  // The pattern is used up; it matches only if the name is too.
  return name.empty() ? Verdict::Yes : Verdict::No;
}

std::string_view lastSegment(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? rel : rel.substr(i + 1);
}

// Patterns the line-free block search cannot stand in for: anchors at the
// very start or end of the text, and flag groups that switch multi-line
// mode, mean something else over a block than over one line.
bool needsLineByLine(std::string_view p) {
  if (p.find("\\A") != std::string_view::npos || p.find("\\z") != std::string_view::npos) return true;
  // Walks the flag letters after each "(?"; an 'm' among i, s, U and '-' forces line-by-line, so
  // "(?i-m:x)" does, while "(?i:x)" stops at ':'.
  for (size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    for (size_t j = i + 2; j < p.size(); ++j) {
      char c = p[j];
      if (c == 'm') return true;
      if (c != 'i' && c != 's' && c != 'U' && c != '-') break;
    }
  }
  return false;
}

// A pattern that RE2 reads as a plain string of bytes.
bool isPlainLiteral(std::string_view p) {
  // Excluding '\n' means a literal found in a block never spans two lines.
  return !p.empty() && p.find_first_of("\\.+*?()|[]{}^$\n") == std::string_view::npos;
}

// Lower is rarer in source code and prose; a rough order is all the
// literal search needs to pick a byte for memchr.
int byteRank(unsigned char c) {
  static constexpr std::string_view kLetters = "etaoinsrhldcumfpgwybvkxjqz";
  if (c == ' ') return 255;
  // A letter's rank falls by 3 per place in kLetters: 'e' is 250 and 'z' 175, so every lower-case
  // letter ranks above common punctuation (160).
  if (c >= 'a' && c <= 'z') return 250 - 3 * static_cast<int>(kLetters.find(static_cast<char>(c)));
  if (std::string_view("\t_.,;:()/-=\"'*#<>{}").find(static_cast<char>(c)) != std::string_view::npos) return 160;
  if (c >= '0' && c <= '9') return 100;
  if (c >= 'A' && c <= 'Z') return 80;
  return 40;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `atom` (lower-case ASCII) occurs in p[0, n) without regard to
// ASCII case. Candidates come from a memchr for the atom's rarest byte, in
// both cases when it is a letter.
bool containsCaseless(const char* p, size_t n, std::string_view atom) {
  const size_t len = atom.size();
  if (len == 0) return true;
  if (n < len) return false;
  // k is the index of the lowest-ranked byte, the first one on ties.
  size_t k = 0;
  for (size_t i = 1; i < len; ++i) {
    if (byteRank(static_cast<unsigned char>(atom[i])) < byteRank(static_cast<unsigned char>(atom[k]))) k = i;
  }
  auto matchesAt = [&](size_t start) {
    for (size_t j = 0; j < len; ++j) {
      if (asciiLower(p[start + j]) != atom[j]) return false;
    }
    return true;
  };
  const char lower = atom[k];
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  // For n = 10, len = 3 and k = 1, end is 9, so the rare byte is sought at offsets 1 to 8 and
  // starts run from 0 to 7.
  const size_t end = n - len + k + 1;  // candidates for the rare byte lie in [k, end)
  // Bytes that are not letters have one case and are searched once.
  const int variants = upper == lower ? 1 : 2;
  for (int v = 0; v < variants; ++v) {
    const char c = v == 0 ? lower : upper;
    for (size_t i = k; i < end;) {
      const void* hit = std::memchr(p + i, c, end - i);
      if (hit == nullptr) break;
      const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - p);
      // h >= k always holds because the memchr began at offset k or later.
      if (matchesAt(h - k)) return true;
      i = h + 1;
    }
  }
  return false;
}

// Returns the last LF in p[0, n), or null when there is none.
const char* lastNewline(const char* p, size_t n) {
  return static_cast<const char*>(::memrchr(p, '\n', n));
}

}  // namespace

bool shellMatch(std::string_view pattern, std::string_view name) {
  // Bad counts as no match, so a malformed pattern matches nothing.
  return shellMatchImpl(pattern, name) == Verdict::Yes;
}

bool matchGlob(std::string_view pattern, std::string_view rel, bool base_only) {
  if (base_only) return shellMatch(pattern, lastSegment(rel));
  if (pattern.substr(0, 3) != "**/") return shellMatch(pattern, rel);
  std::string_view rest = pattern.substr(3);
  if (shellMatch(rest, rel)) return true;
  for (size_t i = rel.find('/'); i != std::string_view::npos; i = rel.find('/', i + 1)) {
    if (shellMatch(rest, rel.substr(i + 1))) return true;
  }
  return false;
}

namespace {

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
    // "*" on a base name, which never holds '/', matches every entry, so matching is skipped.
    all = text == "*";
  }
  bool matches(std::string_view rel) const { return all || matchGlob(text, rel, base_only); }
};

bool newer(const FoundFile& a, uint64_t order_a, const FoundFile& b, uint64_t order_b) {
  // A later modification time ranks first; equal times fall back to the lower walk order.
  return a.mod_time != b.mod_time ? a.mod_time > b.mod_time : order_a < order_b;
}

}  // namespace

std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size) {
  const WalkPattern wp(std::move(pattern));
  std::vector<FoundFile> out;
  walkTree(root, [&](const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    FoundFile f;
    f.rel.assign(e.rel());
    f.is_link = e.is_symlink();
    // lstat gives the link's own time; when it fails, mod_time stays 0 and size stays -1.
    FileInfo info = e.lstat();
    if (info.ok) {
      f.mod_time = info.mod_time;
      if (want_size && !f.is_link) f.size = info.size;
    }
    // For a link the size is its target's, taken through stat.
    if (want_size && f.is_link) {
      FileInfo target = e.stat();
      if (target.ok) f.size = target.size;
    }
    out.push_back(std::move(f));
    return WalkAction::Continue;
  });
  // stable_sort keeps walk order among equal times, the same tie rule as newer.
  std::stable_sort(out.begin(), out.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.mod_time > b.mod_time; });
  return out;
}

std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total) {
  const WalkPattern wp(std::move(pattern));
  // A heap with the oldest kept file on top, so a newer one can replace it.
  std::vector<std::pair<FoundFile, uint64_t>> heap;
  // Using "ranks first" as the heap's less puts the file ranking last, the oldest, at the top.
  auto older_on_top = [](const auto& a, const auto& b) { return newer(a.first, a.second, b.first, b.second); };
  uint64_t order = 0;
  *total = 0;
  walkTree(root, [&](const WalkEntry& e) {
    if (!wp.matches(e.rel())) return WalkAction::Continue;
    ++*total;
    FoundFile f;
    f.is_link = e.is_symlink();
    FileInfo info = e.lstat();
    if (info.ok) f.mod_time = info.mod_time;
    const uint64_t my_order = order++;
    if (heap.size() == limit) {
      // Once `limit` files are held, a file must rank before the top to replace it; with limit 0
      // nothing is kept, but *total still counts every match.
      if (limit == 0 || !newer(f, my_order, heap.front().first, heap.front().second)) return WalkAction::Continue;
      std::pop_heap(heap.begin(), heap.end(), older_on_top);
      heap.pop_back();
    }
    // The path is copied only after the file is known to be kept.
    f.rel.assign(e.rel());
    heap.emplace_back(std::move(f), my_order);
    std::push_heap(heap.begin(), heap.end(), older_on_top);
    return WalkAction::Continue;
  });
  // Sorting with the same comparator yields newest first.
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
  // "." names the root itself; otherwise '/' is added only when root lacks one, so "/w/" with "a"
  // gives "/w/a".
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
  // Falls back to the absolute path when paths::rel yields nothing.
  return r ? *r : abs_path;
}

std::string cutLine(std::string_view line) {
  // Longer lines keep their first kMaxShownLine bytes, followed by an ellipsis.
  if (line.size() <= kMaxShownLine) return std::string(line);
  std::string out(line.substr(0, kMaxShownLine));
  out += "…";
  return out;
}

// ---- line search -------------------------------------------------------

LineSearcher::LineSearcher(const re2::RE2& re) : re_(re) {
  // "(?m)" lets ^ and $ match at each line inside a block. If the combined pattern does not
  // compile, block_re_ stays null and every block is tested line by line.
  if (!needsLineByLine(re.pattern())) {
    RE2::Options opts = re.options();
    opts.set_log_errors(false);
    auto block = std::make_unique<RE2>("(?m)" + re.pattern(), opts);
    if (block->ok()) block_re_ = std::move(block);
  }
  // The literal path applies only to case-sensitive patterns, not compiled with the literal
  // option, whose text holds no metacharacter.
  if (isPlainLiteral(re.pattern()) && re.options().case_sensitive() && !re.options().literal()) {
    literal_ = re.pattern();
    // best starts at 256, above every rank, so some byte is always chosen.
    int best = 256;
    for (size_t i = 0; i < literal_.size(); ++i) {
      int r = byteRank(static_cast<unsigned char>(literal_[i]));
      if (r < best) {
        best = r;
        rare_at_ = i;
      }
    }
    // A rank under 150 means a digit, an upper-case letter or some rarer byte; literals made only
    // of lower-case letters, spaces and common punctuation use memmem instead.
    rare_is_rare_ = best < 150;
  }
  if (literal_.empty()) {
    // Used only without a literal. Atoms of at least 3 bytes are extracted, and the filter is kept
    // only when there is at least one atom and all are ASCII, since containsCaseless folds ASCII
    // case only.
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    RE2::Options opts = re.options();
    opts.set_log_errors(false);
    int id = 0;
    if (filter->Add(re.pattern(), opts, &id) == RE2::NoError) {
      filter->Compile(&atoms_);
      bool ascii = !atoms_.empty();
      for (const auto& a : atoms_) {
        for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
      if (ascii) prefilter_ = std::move(filter);
    }
  }
}

// Collects the indices of the atoms present in the block; AllPotentials returning none means no
// line of the block can match.
bool LineSearcher::blockMayMatch(std::string_view block) const {
  if (!prefilter_) return true;
  std::vector<int> found;
  for (size_t i = 0; i < atoms_.size(); ++i) {
    if (containsCaseless(block.data(), block.size(), atoms_[i])) found.push_back(static_cast<int>(i));
  }
  std::vector<int> potential;
  prefilter_->AllPotentials(found, &potential);
  return !potential.empty();
}

LineSearcher::~LineSearcher() = default;

LineSearcher::Outcome LineSearcher::scan(const std::string& path,
                                         const std::function<bool(int64_t, std::string_view)>& on_line) {
  InputFile file;
  if (!file.open(path)) return Outcome::OpenFailed;
  return scan(file, on_line);
}

LineSearcher::Outcome LineSearcher::scan(InputFile& file,
                                         const std::function<bool(int64_t, std::string_view)>& on_line) {
  // Allocated on first use and reused for every later file.
  if (!buf_) buf_.reset(new char[kMaxLineBytes]);
  char* const buf = buf_.get();
  size_t len = 0;
  int64_t line = 1;
  bool eof = false;
  for (;;) {
    // Fills the buffer until it is full or the file ends.
    while (!eof && len < kMaxLineBytes) {
      int64_t r = file.read(buf + len, kMaxLineBytes - len);
      if (r < 0) return Outcome::ReadFailed;
      if (r == 0) eof = true;
      len += static_cast<size_t>(r);
    }
    size_t block_end = len;
    // Before EOF the block ends after the last LF and the partial line behind it is carried over;
    // a full buffer with no LF holds a line of at least kMaxLineBytes.
    if (!eof) {
      const char* nl = lastNewline(buf, len);
      if (nl == nullptr) return Outcome::LineTooLong;
      block_end = static_cast<size_t>(nl - buf) + 1;
    }
    // Drop the CR of every CR LF (and of a last line without LF) in place.
    size_t m = block_end;
    // Compaction in place, from the first CR on. For "a\r\nb\r\n" both CRs are dropped and the
    // block becomes "a\nb\n" with m = 4. Bytes from block_end on are never written, so the carried
    // tail survives.
    if (const void* first = std::memchr(buf, '\r', block_end)) {
      size_t r = static_cast<size_t>(static_cast<const char*>(first) - buf);
      size_t w = r;  // bytes before `w` are final
      size_t from = r;  // start of the bytes not yet copied
      while (r < block_end) {
        // A CR as the last byte of the block occurs only at EOF, where it ends the final line and
        // is dropped.
        const bool dropped = r + 1 == block_end ? eof : buf[r + 1] == '\n';
        if (dropped) {
          std::memmove(buf + w, buf + from, r - from);
          w += r - from;
          from = r + 1;
        }
        const void* next = std::memchr(buf + r + 1, '\r', block_end - r - 1);
        r = next ? static_cast<size_t>(static_cast<const char*>(next) - buf) : block_end;
      }
      std::memmove(buf + w, buf + from, block_end - from);
      m = w + (block_end - from);
    }
    if (m > 0 && !searchBlock(std::string_view(buf, m), line, on_line)) return Outcome::Stopped;
    if (eof) return Outcome::Done;
    // Dropping CRs removes no LF, so counting in the compacted block gives the right line count.
    line += std::count(buf, buf + m, '\n');
    // Moves the carried partial line to the front for the next read.
    std::memmove(buf, buf + block_end, len - block_end);
    len -= block_end;
  }
}

bool LineSearcher::searchBlock(std::string_view block, int64_t first_line,
                               const std::function<bool(int64_t, std::string_view)>& on_line) {
  const char* p = block.data();
  const size_t n = block.size();
  size_t pos = 0;
  int64_t line_no = first_line;
  auto lineEnd = [&](size_t from) {
    const void* nl = std::memchr(p + from, '\n', n - from);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : n;
  };
  // No line can match when the block lacks the strings every match needs.
  if (!blockMayMatch(block)) return true;
  // Per-line path: each line, the last one with or without LF, is matched on its own.
  if (!block_re_) {
    while (pos < n) {
      size_t le = lineEnd(pos);
      re2::StringPiece line(p + pos, le - pos);
      if (RE2::PartialMatch(line, re_) && !on_line(line_no, std::string_view(p + pos, le - pos))) return false;
      ++line_no;
      pos = le + 1;
    }
    return true;
  }
  // Literal path: find the next occurrence, back up to its line's start, advance line_no by the
  // LFs skipped, report that line, then resume after it so each line is reported once.
  if (!literal_.empty()) {
    while (pos < n) {
      const size_t q = findLiteral(p, pos, n);
      if (q == std::string_view::npos) break;
      const char* nl = lastNewline(p + pos, q - pos);
      const size_t ls = nl ? static_cast<size_t>(nl - p) + 1 : pos;
      const size_t le = lineEnd(q);
      line_no += std::count(p + pos, p + ls, '\n');
      if (!on_line(line_no, std::string_view(p + ls, le - ls))) return false;
      ++line_no;
      pos = le + 1;
    }
    return true;
  }
  // Multi-line path: one unanchored search over the rest of the block per matching line.
  const re2::StringPiece text(p, n);
  while (pos < n) {
    re2::StringPiece m;
    // pos is always the start of a line, so ^ under (?m) still sees a line start there.
    if (!block_re_->Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const size_t q = static_cast<size_t>(m.data() - p);
    if (q == n && p[n - 1] == '\n') break;  // empty match after the last line
    size_t ls = q;
    // The line start is sought only when the match begins after pos; otherwise pos already is one.
    if (ls > pos) {
      const char* nl = lastNewline(p + pos, ls - pos);
      ls = nl ? static_cast<size_t>(nl - p) + 1 : pos;
    }
    const size_t le = lineEnd(q);
    line_no += std::count(p + pos, p + ls, '\n');
    const std::string_view line(p + ls, le - ls);
    // A match inside the line is a match of the line; one that runs past
    // its end (a class or \s that took the LF) must be confirmed on the
    // line alone.
    bool hit = q + m.size() <= le || RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re_);
    if (hit && !on_line(line_no, line)) return false;
    ++line_no;
    // Resuming after the LF reports each line at most once, even with several matches in it.
    pos = le + 1;
  }
  return true;
}

size_t LineSearcher::findLiteral(const char* p, size_t from, size_t n) const {
  const size_t len = literal_.size();
  // Whole occurrences must lie within [from, n); too short a range finds nothing.
  if (n < len || from > n - len) return std::string_view::npos;
  // memmem is used when the rarest byte is common and the literal has more than one byte; a single
  // byte always goes through memchr.
  if (!rare_is_rare_ && len > 1) {
    const void* hit = ::memmem(p + from, n - from, literal_.data(), len);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
  }
  const char rare = literal_[rare_at_];
  const size_t last_start = n - len;
  // Scans the positions of the rare byte, so start = h - rare_at_ is never below `from`. For
  // "fooX" (rare_at_ 3) and n = 10, starts run up to 6 and the 'X' is sought up to offset 9.
  size_t i = from + rare_at_;
  while (i <= last_start + rare_at_) {
    const void* hit = std::memchr(p + i, rare, last_start + rare_at_ + 1 - i);
    if (hit == nullptr) break;
    const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - p);
    const size_t start = h - rare_at_;
    if (std::memcmp(p + start, literal_.data(), len) == 0) return start;
    i = h + 1;
  }
  return std::string_view::npos;
}

namespace {

// A file with matches that may still be shown, ranked newest first and then
// in walk order.
struct Candidate {
  int64_t mod_time;
  // Walk order, the tie-break between equal times.
  uint64_t order;
  std::string rel;
  // Formatted lines, at most the room the file had when it was searched.
  std::vector<std::string> matches;
  bool cut_short;  // a line too long followed the matches
};

bool ranksBefore(int64_t mt_a, uint64_t ord_a, int64_t mt_b, uint64_t ord_b) {
  // Same rule as newer: later time first, then lower walk order.
  return mt_a != mt_b ? mt_a > mt_b : ord_a < ord_b;
}

std::string formatMatch(int64_t number, std::string_view line) {
  return fmt::format("Line {}: {}", number, trim(cutLine(line)));
}

}  // namespace

std::vector<GrepFileResult> grepTree(const std::string& root, LineSearcher& searcher, const std::string& include,
                                     int max_total, const std::function<bool(const std::string&)>& follow_link) {
  // Only the files that can still contribute are kept: once the ones ranked
  // first hold max_total matches, anything ranked after them is dropped (a
  // file whose long line may void it counts as holding none).
  std::vector<Candidate> kept;
  // Set once the kept files reach max_total countable matches; kept.back() is then the last file
  // that can contribute.
  bool full = false;
  uint64_t order = 0;
  InputFile file;
  walkTree(root, [&](const WalkEntry& e) {
    // Counted for every entry, filtered or not, so ties follow walk order.
    const uint64_t my_order = order++;
    // A rel of "." means the entry is the root itself, whose base name comes from root.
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
    // When full, a file ranking after the last kept one can add nothing, so it is skipped before
    // it is read.
    if (full && !ranksBefore(info.mod_time, my_order, kept.back().mod_time, kept.back().order)) {
      return WalkAction::Continue;
    }
    // Counts the matches of kept files ranking before this one and finds its insertion point;
    // files marked cut_short count none, as they may be dropped.
    int before = 0;
    size_t at = 0;
    for (; at < kept.size(); ++at) {
      if (!ranksBefore(kept[at].mod_time, kept[at].order, info.mod_time, my_order)) break;
      if (!kept[at].cut_short) before += static_cast<int>(kept[at].matches.size());
    }
    // The scan stops once this file has `room` matches, the most it could still show.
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
    // A file without matches adds nothing. Open or read errors discard even the matches found; a
    // long line keeps them, marked cut_short.
    if (found.empty()) return WalkAction::Continue;
    if (outcome == LineSearcher::Outcome::OpenFailed || outcome == LineSearcher::Outcome::ReadFailed) {
      return WalkAction::Continue;
    }
    // Inserting at `at` keeps kept sorted by rank.
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at),
                Candidate{info.mod_time, my_order, std::string(e.rel()), std::move(found),
                          outcome == LineSearcher::Outcome::LineTooLong});
    // Cuts the list where the countable total first reaches max_total. With max_total 5 and counts
    // 3, 2 (cut_short) and 4, totals run 3, 3, 7, so three files stay.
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

  // Replays grepFile in rank order, giving each file the room left by those before it.
  std::vector<GrepFileResult> out;
  int total = 0;
  for (auto& c : kept) {
    const int room = max_total - total;
    if (room <= 0) break;
    // Searched alone with this room, a file with a long line fails unless
    // the room fills before that line.
    if (c.cut_short && static_cast<int>(c.matches.size()) < room) continue;
    // For example, a file with 3 matches and room 2 shows its first 2; a cut_short file is kept
    // only in this case, when its room fills before the long line.
    if (static_cast<int>(c.matches.size()) > room) c.matches.resize(static_cast<size_t>(room));
    total += static_cast<int>(c.matches.size());
    out.push_back(GrepFileResult{joinRel(root, c.rel), std::move(c.matches)});
  }
  return out;
}

Result<std::vector<std::string>> grepFile(LineSearcher& searcher, const std::string& path, int max) {
  std::vector<std::string> out;
  // A non-positive max gives an empty result without opening the file.
  if (max <= 0) return out;
  auto outcome = searcher.scan(path, [&](int64_t number, std::string_view line) {
    out.push_back(formatMatch(number, line));
    return static_cast<int>(out.size()) < max;
  });
  // Done and Stopped both return the matches; a long line turns the whole file into an error,
  // matches included.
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

}  // namespace quorrin::tools
