/*
 * Gives strerror's text in message form by lower-casing its first letter, unless a second capital
 * follows it.
 */
#include "util/errno_text.hpp"

#include <cstring>

namespace quorrin {

std::string errno_text(int err) {
  std::string t = std::strerror(err);
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!t.empty() && upper(t[0]) && !(t.size() > 1 && upper(t[1]))) t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return t;
}

}  // namespace quorrin
