/*
 * Parses one Set-Cookie header into a Cookie, joins cookies into a request's Cookie header and
 * looks one up by name; nothing here keeps cookies between calls.
 */
#include "net/cookie.hpp"

#include <charconv>

#include "util/strings.hpp"

namespace quorrin::net {

namespace {

// Leading spaces and tabs go, and trailing CR and LF go as well, so a header read with its line
// ending still parses.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits "k=v" at the first "="; `has_eq` tells whether there was one.
std::pair<std::string_view, std::string_view> splitPair(std::string_view part, bool* has_eq) {
  auto eq = part.find('=');
  *has_eq = eq != std::string_view::npos;
  if (!*has_eq) return {trimBlanks(part), {}};
  return {trimBlanks(part.substr(0, eq)), trimBlanks(part.substr(eq + 1))};
}

}  // namespace

std::optional<Cookie> ParseSetCookie(std::string_view header) {
  std::vector<std::string_view> parts;
  // Splits at every ";", quoted or not. parts always gets at least one element, so parts[0] exists
  // even for an empty header, which then has no "=" and yields none.
  for (std::size_t start = 0;;) {
    auto semi = header.find(';', start);
    parts.push_back(header.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  bool has_eq = false;
  auto [name, value] = splitPair(parts[0], &has_eq);
  if (!has_eq || name.empty()) return std::nullopt;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  // For example, "sid=\"ab\"; Path=/; Max-Age=60; Secure" gives name sid, value ab, path "/",
  // max_age 60 and secure. A repeated attribute keeps its last value, and a flag such as Secure
  // needs no "=".
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto [key, val] = splitPair(parts[i], &has_eq);
    std::string k = to_lower(key);
    if (k == "domain") {
      c.domain = std::string(val);
    } else if (k == "path") {
      c.path = std::string(val);
    } else if (k == "expires") {
      c.expires = std::string(val);
    } else if (k == "max-age") {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), n);
      // Max-Age is kept only when its whole value is an integer, so "60s" leaves max_age unset.
      if (ec == std::errc() && end == val.data() + val.size()) c.max_age = n;
    } else if (k == "secure") {
      c.secure = true;
    } else if (k == "httponly") {
      c.http_only = true;
    }
  }
  return c;
}

std::string CookieHeader(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const auto& c : cookies) {
    // Names and values go out as stored; an empty list gives an empty header.
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    out += c.value;
  }
  return out;
}

std::optional<std::string> FindCookie(const std::vector<Cookie>& cookies, std::string_view name) {
  for (const auto& c : cookies) {
    if (c.name == name && !c.value.empty()) return c.value;
  }
  return std::nullopt;
}

}  // namespace quorrin::net
