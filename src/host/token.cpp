#include "host/token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace quorrin::host {

Result<std::string> RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("cannot draw a random token");
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool TokenEquals(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace quorrin::host
