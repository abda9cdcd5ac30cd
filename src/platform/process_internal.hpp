// Between process.cpp and the systems' process files. Private to platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace quorrin::platform::internal {

// Process::ReadLine over Process::Read, `buf` holding what was read past
// the last line returned.
Result<std::optional<std::string>> readLine(Process& p, Stream s, std::string& buf);

// Whether KeepFromChildren named `name`.
bool keptFromChildren(std::string_view name);

}  // namespace quorrin::platform::internal
