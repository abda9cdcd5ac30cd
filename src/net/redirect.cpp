/*
 * Resolves redirect targets and builds the follow-up request. SplitUrl breaks an absolute URL into
 * scheme, host, port and target, and NextHop compares these through EffectivePort to decide
 * whether cookies and credentials survive. ResolveLocation merges a Location into its base URL by
 * plain string slicing and removeDotSegments, without SplitUrl. IsFollowedRedirect tells which
 * statuses lead there.
 */
#include "net/redirect.hpp"

#include <vector>

#include "util/strings.hpp"

namespace quorrin::net {

namespace {

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme:" at the start of `s`, or 0.
size_t schemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ':') return i > 0 ? i + 1 : 0;
    if (!isSchemeChar(s[i], i == 0)) return 0;
  }
  return 0;
}

std::string_view dropFragment(std::string_view s) {
  auto hash = s.find('#');
  return hash == std::string_view::npos ? s : s.substr(0, hash);
}

// "/a/b/../c/./d" -> "/a/c/d"; a trailing "." or ".." keeps the slash.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  bool trailing_slash = false;
  // Running until i passes the size also handles the segment after the last slash. So "/a/" ends
  // with an empty last segment and keeps its slash, and "/a/b/.." pops "b" and yields "/a/".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    bool last = slash == path.size();
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else if (seg == ".") {
      trailing_slash = last;
    } else if (!seg.empty() || last) {
      out.push_back(seg);
      trailing_slash = false;
    }
    i = slash + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

}  // namespace

std::optional<UrlParts> SplitUrl(std::string_view url) {
  url = dropFragment(url);
  size_t scheme_len = schemeLength(url);
  if (scheme_len == 0 || url.substr(scheme_len, 2) != "//") return std::nullopt;
  UrlParts u;
  u.scheme = to_lower(url.substr(0, scheme_len - 1));
  std::string_view rest = url.substr(scheme_len + 2);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Userinfo is cut at the last '@', so "u:p@h" leaves host "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  u.host = to_lower(host);
  for (char c : port) {
    // Checking before each multiply keeps the int small. A sixth digit stops here, while five
    // digits such as 99999 are refused by the check below.
    if (c < '0' || c > '9' || u.port > 65535) return std::nullopt;
    u.port = u.port * 10 + (c - '0');
  }
  if (u.port > 65535) return std::nullopt;
  u.target = target.empty() ? "/" : std::string(target);
  if (u.target[0] == '?') u.target.insert(0, "/");
  return u;
}

int EffectivePort(const UrlParts& u) {
  if (u.port != 0) return u.port;
  // Any scheme but https gets port 80.
  return u.scheme == "https" ? 443 : 80;
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  location = dropFragment(location);
  if (schemeLength(location) != 0) return std::string(location);
  base = dropFragment(base);
  size_t scheme_len = schemeLength(base);
  std::string scheme(base.substr(0, scheme_len));  // "http:"
  if (location.substr(0, 2) == "//") return scheme + std::string(location);
  std::string_view after = base.substr(scheme_len + 2);
  size_t path_at = after.find_first_of("/?");
  // origin is scheme, "//" and authority, with userinfo and port kept as written.
  std::string origin(base.substr(0, scheme_len + 2 + (path_at == std::string_view::npos ? after.size() : path_at)));
  std::string_view base_target = path_at == std::string_view::npos ? std::string_view("/") : after.substr(path_at);
  std::string_view base_path = base_target.substr(0, base_target.find('?'));
  if (base_path.empty()) base_path = "/";
  if (location.empty()) return origin + std::string(base_target);
  // A query-only Location keeps the base path and replaces its query.
  if (location[0] == '?') return origin + std::string(base_path) + std::string(location);
  std::string_view query;
  std::string_view loc_path = location;
  if (auto q = location.find('?'); q != std::string_view::npos) {
    query = location.substr(q);
    loc_path = location.substr(0, q);
  }
  std::string merged;
  if (!loc_path.empty() && loc_path[0] == '/') {
    merged = std::string(loc_path);
  } else {
    // A relative path replaces the base's last segment: base "/a/b" with "../c" merges to
    // "/a/../c", which resolves to "/c".
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(loc_path);
  }
  return origin + removeDotSegments(merged) + std::string(query);
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Request NextHop(const Request& req, int status, const std::string& next_url) {
  Request next = req;
  next.url = next_url;
  // 303 turns any method but HEAD into GET; 301 and 302 do so for POST only, so a PUT keeps its
  // method and body.
  bool to_get = (status == 303 && req.method != "HEAD") ||
                ((status == 301 || status == 302) && req.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.body.clear();
    // Content-Type and Content-Length go with the body, since the GET carries none.
    std::erase_if(next.headers, [](const auto& h) {
      return iequals(h.first, "Content-Type") || iequals(h.first, "Content-Length");
    });
  }
  auto from = SplitUrl(req.url);
  auto to = SplitUrl(next_url);
  bool same_origin = from && to && from->scheme == to->scheme && from->host == to->host &&
                     EffectivePort(*from) == EffectivePort(*to);
  if (!same_origin) {
    next.cookies.clear();
    std::erase_if(next.headers, [](const auto& h) { return iequals(h.first, "Authorization") || iequals(h.first, "Cookie"); });
  }
  return next;
}

}  // namespace quorrin::net
