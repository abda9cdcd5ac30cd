// The read tool's formatting step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::tools::files {

inline constexpr int64_t kReadMaxLimit = 2000;
inline constexpr size_t kReadMaxLineBytes = 2000;
inline constexpr size_t kReadMaxOutputBytes = 51200;

// Numbered lines [offset, offset+limit) of a UTF-8 text, capped to
// kReadMaxOutputBytes, with a note telling where to continue.
Result<std::string> renderRead(const std::string& path, std::string_view bytes, int64_t offset, int64_t limit);

}  // namespace quorrin::tools::files
