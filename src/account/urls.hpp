// Addresses as the account client handles them: base URLs and the http/https
// addresses it is willing to call or open (net/endpoint.hpp), loopback
// hosts, and query strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/endpoint.hpp"

namespace quorrin::account {

using net::ParseWebURL;
using net::TrimBaseURL;
using net::WebURL;

// localhost, an IPv4 address in 127.0.0.0/8, or [::1].
bool IsLoopbackHost(std::string_view host);

// A query string as ordered name -> values (pairs that do not decode are
// dropped), and back: names sorted, "+" for blanks, %XX for the rest of
// what is not unreserved.
using QueryValues = std::map<std::string, std::vector<std::string>>;
QueryValues ParseQuery(std::string_view query);
std::string EncodeQuery(const QueryValues& values);

}  // namespace quorrin::account
