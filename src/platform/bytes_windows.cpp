#include <cstring>
#include <string_view>

#include "platform/bytes.hpp"

namespace quorrin::platform {

// The Windows C runtime has neither memrchr nor memmem.
const char* FindLastByte(const char* p, char c, size_t n) noexcept {
  while (n > 0) {
    --n;
    if (p[n] == c) return p + n;
  }
  return nullptr;
}

const char* FindBytes(const char* p, size_t n, const char* needle, size_t m) noexcept {
  size_t at = std::string_view(p, n).find(std::string_view(needle, m));
  return at == std::string_view::npos ? nullptr : p + at;
}

}  // namespace quorrin::platform
