// Random bytes from the operating system's generator, fit for secrets
// (tokens, nonces).
#pragma once

#include <cstddef>

#include "util/error.hpp"

namespace quorrin::platform {

// Fills `buf` with `n` random bytes. Blocks only while the system's
// generator is not yet seeded (early boot). Error: "cannot draw random
// bytes: <the system's reason>".
Status RandomBytes(void* buf, std::size_t n);

}  // namespace quorrin::platform
