// Timestamps.
#pragma once

#include <chrono>
#include <string>

#include "util/error.hpp"

namespace quorrin {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 with fractional seconds, trailing zeros dropped, in UTC with "Z"
// (e.g. 2026-12-14T05:42:27.1234Z; whole seconds print without a fraction).
std::string rfc3339_nano(SystemTime t);
// Parses the form above and offsets like +08:00.
Result<SystemTime> parse_rfc3339(const std::string& s);

}  // namespace quorrin
