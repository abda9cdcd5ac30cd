/*
 * Percent-encodes each byte outside the unreserved set as two upper-case hex digits, read unsigned
 * so byte 0xC3 gives "%C3"; "/" passes only with Slashes::keep.
 */
#include "net/url.hpp"

#include <fmt/format.h>

namespace quorrin::net {

std::string EscapePath(std::string_view s, Slashes slashes) {
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || (slashes == Slashes::keep && c == '/');
    if (plain)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace quorrin::net
