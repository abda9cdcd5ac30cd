// Lexical path operations on '/'-separated paths (no file system access
// except cwd() and abs()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::paths {

inline constexpr char kSeparator = '/';

// Shortest equivalent path: repeated separators collapse, "." segments go,
// ".." removes the segment before it; "" becomes ".". No trailing slash.
std::string clean(std::string_view p);
bool is_abs(std::string_view p);
// Joins non-empty elements with the separator and cleans the result.
std::string join(std::string_view a, std::string_view b);
std::string join(std::string_view a, std::string_view b, std::string_view c);
// Everything but the last element, cleaned ("." when there is none).
std::string dir(std::string_view p);
// The last element ("." for empty, "/" for the root).
std::string base(std::string_view p);
// The extension of the last element including the dot, or "".
std::string ext(std::string_view p);
// The process's working directory.
Result<std::string> cwd();
// Absolute and cleaned, relative paths taken against cwd().
Result<std::string> abs(std::string_view p);
// Lexical relative path from `basepath` to `target` (both cleaned first);
// an error when one is absolute and the other not.
Result<std::string> rel(std::string_view basepath, std::string_view target);
// The user's home directory ($HOME, else the password database).
std::string home_dir();
// The configuration folder: $XDG_CONFIG_HOME (else ~/.config) plus
// "MirelkoVovazide". Not created here.
std::string config_dir();

}  // namespace quorrin::paths
