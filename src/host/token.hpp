// The browser host's access token: 256 random bits, written as 64 hex
// digits, and a comparison whose time does not depend on where the texts
// first differ.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::host {

Result<std::string> RandomToken();

// True when `given` equals `token`. The time taken depends only on the
// lengths (a token's length is no secret).
bool TokenEquals(std::string_view given, std::string_view token);

}  // namespace quorrin::host
