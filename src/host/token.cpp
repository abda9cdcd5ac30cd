#include "host/token.hpp"

#include <fmt/format.h>

#include "platform/random.hpp"

namespace quorrin::host {

Result<std::string> RandomToken() {
  unsigned char bytes[32];
  if (Status st = platform::RandomBytes(bytes, sizeof bytes); !st) {
    return fail(Error::wrap("cannot draw a random token", st.error()));
  }
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool TokenEquals(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  // Every byte is looked at; volatile keeps the compiler from stopping at
  // the first difference.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff = diff | static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

}  // namespace quorrin::host
