// Addresses as the account client handles them: base URLs, the http/https
// addresses it is willing to call or open, and query strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin::account {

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

// localhost, an IPv4 address in 127.0.0.0/8, or [::1].
bool IsLoopbackHost(std::string_view host);

// A query string as ordered name -> values (pairs that do not decode are
// dropped), and back: names sorted, "+" for blanks, %XX for the rest of
// what is not unreserved.
using QueryValues = std::map<std::string, std::vector<std::string>>;
QueryValues ParseQuery(std::string_view query);
std::string EncodeQuery(const QueryValues& values);

}  // namespace quorrin::account
