/*
 * Decides browser-host access from header strings, the port and the token alone. CheckAccess
 * returns at the first refusal, so a wrong Host is refused before any token is compared, and a GET
 * with an address token is judged by that token alone.
 */
#include "host/access.hpp"

#include <fmt/format.h>

#include "host/token.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

std::string CookieName(int port) { return fmt::format("quorrin_{}", port); }

std::string AccessCookie(int port, std::string_view token) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", CookieName(port), token);
}

bool HostAllowed(std::string_view host, int port) {
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool OriginAllowed(std::string_view origin, int port) {
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

// Splits each header on ';' and compares the trimmed name exactly; the first match wins, so a
// duplicate name in an earlier header shadows later ones.
std::string CookieValue(const std::vector<std::string_view>& cookies, std::string_view name) {
  for (auto header : cookies) {
    for (const auto& part : split(std::string(header), ";")) {
      auto kv = trim_view(part);
      auto eq = kv.find('=');
      if (eq != std::string_view::npos && kv.substr(0, eq) == name) return std::string(kv.substr(eq + 1));
    }
  }
  return {};
}

namespace {

bool authorized(const AccessRequest& req, int port, std::string_view token) {
  std::string_view auth = req.authorization;
  // The scheme match ignores case and needs something after "Bearer "; a wrong bearer token still
  // falls back to the cookie.
  if (auth.size() > 7 && iequals(auth.substr(0, 7), "Bearer ") && TokenEquals(trim_view(auth.substr(7)), token))
    return true;
  return TokenEquals(CookieValue(req.cookies, CookieName(port)), token);
}

}  // namespace

AccessVerdict CheckAccess(const AccessRequest& req, int port, std::string_view token) {
  if (!HostAllowed(req.host, port))
    return {Access::Forbidden, "forbidden: this server answers only to 127.0.0.1 and localhost"};
  if (req.method == "GET" && req.address_token) {
    if (!TokenEquals(*req.address_token, token))
      return {Access::Unauthorized, "unauthorized: the token in the address is not this server's"};
    return {Access::TradeToken, ""};
  }
  if (!authorized(req, port, token))
    return {Access::Unauthorized, "unauthorized: open the address that \"quorrin serve\" printed"};
  // A request without an Origin header passes this check, and GET and HEAD are never
  // origin-checked.
  if (req.method != "GET" && req.method != "HEAD" && req.origin && !OriginAllowed(*req.origin, port))
    return {Access::Forbidden, "forbidden: cross-origin request"};
  return {};
}

}  // namespace quorrin::host
