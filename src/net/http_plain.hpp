// The small HTTP/1.1 client for plain http:// exchanges, over the
// system's sockets: a program that talks to a model served on this machine
// or its network never loads libcurl (whose loading and set-up is most of
// the time from start to the first request). It speaks what such servers
// answer: content-length, chunked and close-delimited bodies, redirects,
// kept-alive connections; it asks for no compression. Whatever it does not
// handle goes to the fallback client: a redirect to https continues there.
// Internal to net/ (http_client.cpp chooses the client per URL).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace quorrin::net {

// An http or https URL taken apart, as the small client needs it.
struct PlainUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6 literals
  int port = 0;        // the scheme's default when the URL names none
  std::string target;  // path and query, "/" at least; no fragment

  // "http://host:port", the port left out when it is the default.
  std::string origin() const;
  // The Host header's value: host, and the port unless it is the default.
  std::string authority() const;
};

// Nothing for a URL that is not http(s), has user information, an empty
// host or a port outside 1..65535.
std::optional<PlainUrl> ParsePlainUrl(std::string_view url);

// The absolute URL that `location` (a redirect's Location header: absolute,
// scheme-relative, absolute-path or relative) names from `base`.
std::string ResolveLocation(const PlainUrl& base, std::string_view location);

// The scheme of an absolute URL, lower case; "" when it has none.
std::string SchemeOf(std::string_view url);

#ifndef _WIN32
// The small client. `fallback` is asked (once, when first needed) for the
// client that takes over what this one does not handle.
std::shared_ptr<HttpClient> NewPlainClient(const ClientOptions& opts,
                                           std::function<std::shared_ptr<HttpClient>()> fallback);
#endif

}  // namespace quorrin::net
