/*
 * Encodes and decodes query strings in form style and recognises loopback hosts. escape and
 * unescape are inverses for names and values; ParseQuery splits pairs on "&" and then on the first
 * "=", while EncodeQuery walks the name-sorted map.
 */
#include "account/urls.hpp"

#include <cctype>

#include "util/strings.hpp"

namespace quorrin::account {

namespace {

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Unreserved bytes pass, a space becomes "+", others become uppercase %XX: "a b/c" gives
// "a+b%2Fc".
std::string escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A truncated escape such as "%4" or a non-hex digit fails the whole piece; "+" decodes as a
      // space, so a literal plus must arrive as %2B.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isIPv4Loopback(std::string_view host) {
  auto parts = split(host, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(p) > 255) return false;
  }
  return parts[0] == "127";
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  // "localhost" matches in any case; IPv6 matches only the exact bracketed form.
  return iequals(host, "localhost") || host == "[::1]" || isIPv4Loopback(host);
}

QueryValues ParseQuery(std::string_view query) {
  QueryValues out;
  for (const auto& pair : split(query, "&")) {
    // Empty pairs from "a=1&&b=2" are skipped; a pair without "=" gives its name an empty value,
    // and repeated names append.
    if (pair.empty()) continue;
    std::string_view p = pair;
    std::string_view name = p, value;
    if (auto eq = p.find('='); eq != std::string_view::npos) {
      name = p.substr(0, eq);
      value = p.substr(eq + 1);
    }
    auto n = unescape(name);
    auto v = unescape(value);
    if (!n || !v) continue;
    out[*n].push_back(*v);
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, vals] : values) {
    for (const auto& v : vals) {
      if (!out.empty()) out += '&';
      out += escape(name) + "=" + escape(v);
    }
  }
  return out;
}

}  // namespace quorrin::account
