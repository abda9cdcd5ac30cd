// Building URLs from pieces that come from outside.
#pragma once

#include <string>
#include <string_view>

namespace quorrin::net {

enum class Slashes { escape, keep };

// Percent-encodes everything but unreserved characters (and "/" with
// Slashes::keep), so a name taken from an address cannot change the
// request's path or add a query.
std::string EscapePath(std::string_view s, Slashes slashes);

}  // namespace quorrin::net
