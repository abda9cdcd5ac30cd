// Expected paths written once for both systems: a path spelled the POSIX
// way becomes this system's spelling, so a table of cases holds on either.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "util/paths.hpp"

namespace quorrin::test {

// On Windows every '/' becomes '\' and a leading root "/" becomes the
// drive root "C:\" ("/w/a" -> "C:\w\a", "src/a" -> "src\a", a temporary
// folder's "C:\Temp\x/ws/a" -> "C:\Temp\x\ws\a"); elsewhere the path as it is.
inline std::string Native(std::string_view posix) {
  std::string out(posix);
  if constexpr (paths::kNativeStyle == paths::PathStyle::Windows) {
    if (!out.empty() && out.front() == '/') out.insert(0, "C:");
    std::replace(out.begin(), out.end(), '/', '\\');
  }
  return out;
}

// The path with '/' for every separator, as the tools show some paths on
// every system ("C:\Temp\x/a.go" -> "C:/Temp/x/a.go" on Windows; elsewhere
// the path as it is, a backslash being part of a name there).
inline std::string Slashed(std::string_view path) {
  std::string out(path);
  if constexpr (paths::kNativeStyle == paths::PathStyle::Windows) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace quorrin::test
