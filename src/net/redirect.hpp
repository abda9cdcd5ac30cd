// Redirect rules of a client that follows redirects itself: where a
// Location leads, and what the next request keeps. The libcurl client gets
// the same rules from libcurl; these serve the clients that have no such
// library underneath.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace quorrin::net {

// The parts of an absolute http(s) URL. Port 0 when the URL names none.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
  int port = 0;
  std::string target;  // path and query, "/" at least; never a fragment
};

// Splits an absolute URL; nothing when it has no scheme or no host.
std::optional<UrlParts> SplitUrl(std::string_view url);

// The port a URL talks to: the one it names or its scheme's.
int EffectivePort(const UrlParts& u);

// `location` (absolute, scheme-relative, absolute-path or relative) read
// against `base`, with "." and ".." segments removed and the fragment
// dropped.
std::string ResolveLocation(std::string_view base, std::string_view location);

// Whether `status` is an answer a client follows when it has a Location.
bool IsFollowedRedirect(int status);

// The request that follows answer `status` of `req` to `next_url`: POST
// turns into GET for 301, 302 and 303 (every method but HEAD for 303),
// dropping its body; cookies and the Authorization header stay only when
// the next URL has the same scheme, host and port.
Request NextHop(const Request& req, int status, const std::string& next_url);

}  // namespace quorrin::net
