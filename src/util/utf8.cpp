/*
 * Hand-written UTF-8 codec over string_view. decode reads one code point and reports its byte
 * length, where length 1 with U+FFFD marks a single bad byte. valid, sanitize and the Runes
 * iterator behind count all step through text with decode, so they agree on what counts as an
 * invalid byte. append encodes one code point. cut_boundary and truncate cut at character starts
 * by inspecting bytes only, without validating.
 */
#include "util/utf8.hpp"

namespace quorrin::utf8 {

char32_t decode(std::string_view s, size_t* len) {
  if (s.empty()) {
    *len = 0;
    return kReplacement;
  }
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  *len = 1;
  // ASCII fast path; *len is already 1.
  if (c < 0x80) return c;
  size_t need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF never start a valid sequence and fall to the
  // replacement branch. min is the smallest value each length may encode and is used below to
  // reject overlong forms.
  if (c >= 0xC2 && c <= 0xDF) { need = 1; r = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; r = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; r = c & 0x07; min = 0x10000; }
  else return kReplacement;
  // A sequence cut short by the end of s yields the replacement with *len 1, so callers resume at
  // the very next byte.
  if (s.size() < need + 1) return kReplacement;
  for (size_t i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return kReplacement;
    r = (r << 6) | (b(i) & 0x3F);
  }
  // Rejects what the lead-byte ranges still let through: overlong forms from E0 and F0 leads,
  // values past U+10FFFF from F4 leads, and UTF-16 surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kReplacement;
  *len = need + 1;
  return r;
}

void append(std::string& out, char32_t r) {
  // Values that cannot be encoded are written as U+FFFD rather than as invalid bytes.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    char32_t r = decode(s.substr(i), &n);
    // Only n == 1 marks an invalid byte; a correctly encoded U+FFFD also decodes to kReplacement,
    // but with n == 3, and so stays valid.
    if (r == kReplacement && n == 1) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  // Valid input is returned unchanged, with no second pass.
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t n = 0;
    char32_t r = decode(s.substr(i), &n);
    // Each bad byte becomes the three bytes of U+FFFD, so the output can outgrow the reserved
    // size. Valid multi-byte sequences are copied byte for byte.
    if (r == kReplacement && n == 1) {
      append(out, kReplacement);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

size_t cut_boundary(std::string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string_view truncate(std::string_view s, size_t max) { return s.substr(0, cut_boundary(s, max)); }

size_t count(std::string_view s) {
  size_t n = 0;
  // Runes steps with decode, so each invalid byte counts once. Empty input gives 0 because begin
  // and end both sit at offset 0.
  for (char32_t r : Runes(s)) {
    (void)r;
    ++n;
  }
  return n;
}

}  // namespace quorrin::utf8
