/*
 * Implements both byte searches by calling the C library's memrchr and memmem directly, casting
 * their void pointer results back to char pointers.
 */
#include <cstring>

#include "platform/bytes.hpp"

namespace quorrin::platform {

const char* FindLastByte(const char* p, char c, size_t n) noexcept {
  return static_cast<const char*>(::memrchr(p, c, n));
}

const char* FindBytes(const char* p, size_t n, const char* needle, size_t m) noexcept {
  return static_cast<const char*>(::memmem(p, n, needle, m));
}

}  // namespace quorrin::platform
