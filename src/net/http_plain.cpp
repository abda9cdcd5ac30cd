// The URL handling of the small client: what it connects to, what it puts
// on the request line, and where a redirect leads.
#include "net/http_plain.hpp"

#include <cctype>
#include <charconv>
#include <vector>

#include "util/strings.hpp"

namespace quorrin::net {

namespace {

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Bytes that may not appear raw on a request line are percent-encoded.
std::string cleanTarget(std::string_view t) {
  // Each byte at or below space, DEL, or any byte with the high bit set becomes %XX in upper-case
  // hex, so a space turns into "%20"; the table is indexed by the high and low nibble.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(t.size());
  for (unsigned char c : t) {
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // An empty target or one starting with '?' gets a leading '/': "" gives "/", "?q=1" gives
  // "/?q=1".
  return out.empty() || out[0] != '/' ? "/" + out : out;
}

// "a/b/../c/./d" -> "a/c/d", as a browser merges a relative reference.
std::string removeDots(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound is <= so a trailing '/' leaves a final empty segment and stays in the output: "/a/"
  // rejoins as "/a/".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    bool last = j == path.size();
    if (seg == "..") {
      // With a path that starts with '/', the first part is the empty one before it; keeping it
      // stops ".." climbing above the root, so "/../x" gives "/x".
      if (parts.size() > 1) parts.pop_back();
      // A final ".." or "." leaves a directory, so an empty part keeps the trailing slash:
      // "/a/b/.." gives "/a/".
      if (last) parts.emplace_back("");
    } else if (seg == ".") {
      if (last) parts.emplace_back("");
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

}  // namespace

std::string SchemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    // Only the first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  return to_lower(url.substr(0, colon));
}

std::optional<PlainUrl> ParsePlainUrl(std::string_view url) {
  PlainUrl u;
  u.scheme = SchemeOf(url);
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(u.scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?' or '#'; the rest becomes the target.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_text;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    // The last colon splits host from port, so "example.com:8080" gives port 8080; "host:" leaves
    // an empty port text and the scheme's default.
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  u.port = defaultPort(u.scheme);
  if (!port_text.empty()) {
    int p = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
    // The whole text must be digits in range: "80x" and "0" are both refused.
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || p < 1 || p > 65535) return std::nullopt;
    u.port = p;
  }
  tail = tail.substr(0, tail.find('#'));
  u.target = cleanTarget(tail);
  return u;
}

std::string PlainUrl::authority() const {
  // A host holding ':' can only be an IPv6 literal, so its brackets are put back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != defaultPort(scheme)) h += ":" + std::to_string(port);
  return h;
}

std::string PlainUrl::origin() const { return scheme + "://" + authority(); }

std::string ResolveLocation(const PlainUrl& base, std::string_view location) {
  location = location.substr(0, location.find('#'));
  if (!SchemeOf(location).empty()) return std::string(location);
  // A scheme-relative "//h/p" takes the base's scheme.
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  if (location.starts_with("/")) return base.origin() + removeDots(location);
  std::string_view path = base.target;
  std::string_view query;
  if (auto q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q);
    path = path.substr(0, q);
  }
  if (location.empty()) return base.origin() + std::string(path) + std::string(query);
  if (location.starts_with("?")) return base.origin() + std::string(path) + std::string(location);
  // The base path is cut after its last '/': base "/a/b?x" with "c/../d?y" joins "/a/c/../d?y",
  // then resolves to "/a/d?y".
  std::string dir(path.substr(0, path.rfind('/') + 1));
  std::string joined = dir + std::string(location);
  auto q = joined.find('?');
  // Dot segments are removed from the path only; any query is appended unchanged.
  std::string p = removeDots(joined.substr(0, q));
  return base.origin() + p + (q == std::string::npos ? "" : joined.substr(q));
}

}  // namespace quorrin::net
