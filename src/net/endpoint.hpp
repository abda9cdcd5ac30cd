// HTTP endpoints as the clients of outside services address them: base
// URLs, the http/https addresses they are willing to call, and how a failed
// exchange with one is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::net {

// Blanks trimmed and every trailing "/" removed.
std::string TrimBaseURL(std::string_view url);

// An absolute http or https address split into its parts. Anything else
// (another scheme, no host, blanks or control characters) does not parse.
struct WebURL {
  std::string scheme;     // "http" or "https", lower case
  std::string authority;  // as written: [user@]host[:port]
  std::string host;       // without the port; an IPv6 host keeps its brackets: "[::1]"
  std::string path;
  std::optional<std::string> query;     // after "?", without it
  std::optional<std::string> fragment;  // after "#", without it

  std::string String() const;
};
std::optional<WebURL> ParseWebURL(std::string_view url);

// "build request: invalid URL \"…\"" unless `url` is an http or https address.
Status CheckRequestURL(std::string_view url);

// A failed exchange: "read response: <why>" once the answer's head had
// arrived, else "connect to <target> failed: <why>".
Error ExchangeError(std::string_view target, const Error& err);

}  // namespace quorrin::net
