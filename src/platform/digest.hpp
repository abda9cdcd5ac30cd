// Digests of byte strings. The crypto library is loaded on first use.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::platform {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. Fails only when
// the crypto library cannot be loaded ("cannot load libcrypto.so.3: ...").
Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace quorrin::platform
