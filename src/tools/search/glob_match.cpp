// Shell patterns. Same grammar and the same chunk-by-chunk matching as the
// usual shell pattern matcher of path libraries: the pattern is cut into runs
// of stars followed by a literal chunk, each chunk matched at the leftmost
// position that lets the rest go on.
#include "tools/search/glob_match.hpp"

#include "util/utf8.hpp"

namespace quorrin::tools::search {

namespace {

// Bad marks a malformed pattern and is kept apart from No, so a malformed remainder is reported
// even after a failed match; shellMatch turns both into false.
enum class Verdict { No, Yes, Bad };

// Cuts the next chunk off pattern. Leading stars set star, and the chunk then runs to the next
// star outside a bracket class. A backslash skips the byte after it, so an escaped star stays in
// the chunk. Example: "*.c*x" gives star true and chunk ".c", leaving "*x".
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
  // A class member may not start with an unescaped '-' or ']'. An empty chunk means the class
  // never closed, and ']' may only close the class after at least one range, which matchChunk's
  // loop checks first.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  size_t n = 0;
  r = utf8::decode(chunk, &n);
  // A one-byte replacement result is taken as invalid UTF-8, so the class is malformed. Something
  // must follow the character, so the caller can read chunk[0] and the class can still close.
  if (r == utf8::kReplacement && n == 1) return false;
  chunk.remove_prefix(n);
  return !chunk.empty();
}

// Matches `chunk` at the start of `s`; on success `rest` is what is left.
Verdict matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    // Running out of text marks failure, but the loop goes on so the rest of the chunk is still
    // parsed for malformed classes.
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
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
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!classChar(chunk, lo)) return Verdict::Bad;
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!classChar(chunk, hi)) return Verdict::Bad;
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          // '?' never matches a separator, so it cannot cross path segments.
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
    // A trailing star takes whatever is left, as long as it holds no '/'.
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos ? Verdict::Yes : Verdict::No;
    std::string_view t;
    Verdict v = matchChunk(chunk, name, t);
    // The leftmost match is kept unless it is the last chunk and leaves text behind; then the star
    // must slide further.
    if (v == Verdict::Yes && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (v == Verdict::Bad) return Verdict::Bad;
    bool advanced = false;
    if (star) {
      // The star takes one more byte each round but never a '/'. Example: "*.go" against "a.b.go":
      // ".go" fails at offsets 1 and 2 and matches at 3, leaving nothing.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        Verdict w = matchChunk(chunk, name.substr(i + 1), t);
        if (w == Verdict::Yes) {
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
      if (matchChunk(chunk, "", ignored) == Verdict::Bad) return Verdict::Bad;
    }
    return Verdict::No;
  }
  return name.empty() ? Verdict::Yes : Verdict::No;
}

std::string_view lastSegment(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? rel : rel.substr(i + 1);
}

}  // namespace

bool shellMatch(std::string_view pattern, std::string_view name) {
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

}  // namespace quorrin::tools::search
