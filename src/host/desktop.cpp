/*
 * Decides whether a string is an absolute http or https address, matching the scheme in any letter
 * case.
 */
#include "host/desktop.hpp"

#include "util/strings.hpp"

namespace quorrin::host {

bool IsWebURL(const std::string& url) {
  std::string lower = to_lower(url.substr(0, 8));
  // Needs at least one character after the scheme and no whitespace anywhere in the address.
  auto rest = [&](size_t n) { return url.size() > n && url.find_first_of(" \t\r\n") == std::string::npos; };
  return (lower.rfind("http://", 0) == 0 && rest(7)) || (lower.rfind("https://", 0) == 0 && rest(8));
}

}  // namespace quorrin::host
