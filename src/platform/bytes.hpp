// Byte searches the C library offers on some systems only (memrchr and
// memmem are GNU's), with a plain fallback elsewhere.
#pragma once

#include <cstddef>

namespace quorrin::platform {

// The last occurrence of `c` in p[0, n), or nullptr.
const char* FindLastByte(const char* p, char c, size_t n) noexcept;

// The first occurrence of needle[0, m) in p[0, n), or nullptr; an empty
// needle is found at p.
const char* FindBytes(const char* p, size_t n, const char* needle, size_t m) noexcept;

}  // namespace quorrin::platform
