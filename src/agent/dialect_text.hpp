// Byte-level text helpers the dialect readers share.
#pragma once

#include <optional>
#include <string_view>

#include "util/json.hpp"

namespace quorrin::agent::dialect {

inline constexpr size_t npos = std::string_view::npos;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline size_t skipSpace(std::string_view s, size_t at) {
  while (at < s.size() && isSpace(s[at])) ++at;
  return at;
}

// White space (ASCII) trimmed at both ends.
inline std::string_view asciiTrim(std::string_view s) {
  size_t b = skipSpace(s, 0);
  size_t e = s.size();
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline bool startsAt(std::string_view s, size_t at, std::string_view w) { return s.substr(at).starts_with(w); }

// The text parsed as JSON, or nothing; cheap for text that cannot be JSON.
std::optional<Json> tryJson(std::string_view v);

}  // namespace quorrin::agent::dialect
