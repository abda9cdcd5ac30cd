/*
 * Implements byte-level string helpers over UTF-8 text. Only the trims decode: from each end they
 * step over whole UTF-8 sequences whose code point is_space_rune accepts. trim_left and trim_right
 * reuse trim_view by measuring where its result sits inside the input. Case mapping and comparison
 * change only ASCII letters, so the bytes of multibyte sequences pass through untouched.
 */
#include "util/strings.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace quorrin {

namespace {
bool is_space_rune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
}  // namespace

std::string_view trim_view(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = 0;
    char32_t r = utf8::decode(s.substr(b), &n);
    if (!is_space_rune(r)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    size_t n = 0;
    char32_t r = utf8::decode(s.substr(start, e - start), &n);
    // The candidate must decode to exactly the bytes up to e; a partial or invalid tail fails this
    // and ends the trim, leaving those bytes in place.
    if (n != e - start || !is_space_rune(r)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string trim_left(std::string_view s) {
  auto t = trim_view(s);
  // t lies inside s, so its offset from s.data() is the number of leading bytes trimmed, and
  // everything from there is kept.
  return std::string(s.substr(t.data() - s.data()));
}

std::string trim_right(std::string_view s) {
  auto t = trim_view(s);
  // The end of t is its offset plus its size; everything before that is kept, including the
  // leading spaces.
  return std::string(s.substr(0, (t.data() - s.data()) + t.size()));
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator returns the whole input as one piece instead of splitting between
  // characters.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    // Pieces between separators are kept even when empty: split("a,,b", ",") gives "a", "", "b",
    // and "" gives one empty piece.
    size_t i = s.find(sep, pos);
    if (i == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, i - pos));
    // Matches don't overlap, because the search resumes after the whole separator: split("aaa",
    // "aa") gives "" and "a".
    pos = i + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere, so the input comes back unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t i = s.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(s.substr(pos, i - pos));
    out.append(to);
    // Replaced text is not scanned again: replace_all("aa", "a", "aa") gives "aaaa" and stops.
    pos = i + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string_view> split_lines_view(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    // Only '\n' splits, so a '\r' before it stays at the end of its line. The views point into s
    // and are valid only while its storage lives.
    size_t i = s.find('\n', pos);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, i - pos));
    pos = i + 1;
  }
}

}  // namespace quorrin
