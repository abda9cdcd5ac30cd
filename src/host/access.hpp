// Who may talk to the browser host: pure functions of a request's headers,
// the server's port and its token, so the rules are tested as a table and
// the same decision serves calls, the page and the event streams.
//
// The rules, in order: the Host header must name this server
// (127.0.0.1:PORT or localhost:PORT) so a rebound DNS name cannot reach
// it; a GET carrying ?token= trades a correct token for the cookie; every
// other request needs the cookie quorrin_PORT or "Authorization: Bearer
// T"; a request other than GET and HEAD that carries an Origin must come
// from this server. No CORS headers are ever sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::host {

// What the rules read of a request.
struct AccessRequest {
  std::string_view method;
  std::string_view host;                     // the Host header
  std::optional<std::string_view> origin;    // the Origin header when sent
  std::string_view authorization;            // the Authorization header
  std::vector<std::string_view> cookies;     // every Cookie header
  std::optional<std::string_view> address_token;  // ?token= of the address
};

enum class Access {
  Allowed,
  TradeToken,    // 303 to "/" with the cookie set
  Unauthorized,  // 401
  Forbidden,     // 403
};

struct AccessVerdict {
  Access access = Access::Allowed;
  std::string text;  // for 401 and 403: the reply's text
};

AccessVerdict CheckAccess(const AccessRequest& req, int port, std::string_view token);

// "quorrin_PORT": one cookie per port, so two servers never share a login.
std::string CookieName(int port);
// The Set-Cookie value that carries the token from the address.
std::string AccessCookie(int port, std::string_view token);

bool HostAllowed(std::string_view host, int port);
bool OriginAllowed(std::string_view origin, int port);
// The value of cookie `name` among the Cookie headers, or "".
std::string CookieValue(const std::vector<std::string_view>& cookies, std::string_view name);

}  // namespace quorrin::host
