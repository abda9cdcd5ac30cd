// Lexical path operations (no file system access except cwd() and abs()).
//
// Two spellings: POSIX ("/a/b") and Windows ("C:\a\b", "\\server\share\a",
// '/' accepted as a separator and turned into '\' by clean). Every
// operation takes the style, defaulting to this system's, so the rules of
// both are checked on either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorrin::paths {

enum class PathStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr PathStyle kNativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif

constexpr char separator(PathStyle s) { return s == PathStyle::Windows ? '\\' : '/'; }
inline constexpr char kSeparator = separator(kNativeStyle);

// The length of the volume name: "C:" or "\\server\share" on Windows
// ("" on POSIX, and for a relative Windows path).
size_t volume_length(std::string_view p, PathStyle s = kNativeStyle);

// Shortest equivalent path: repeated separators collapse, "." segments go,
// ".." removes the segment before it; "" becomes ".". No trailing slash
// except on a root. The volume is kept as written.
std::string clean(std::string_view p, PathStyle s = kNativeStyle);
// Absolute: "/..." on POSIX; a drive with a separator ("C:\") or a UNC
// name on Windows ("\x" and "C:x" are not).
bool is_abs(std::string_view p, PathStyle s = kNativeStyle);
// Joins non-empty elements with the separator and cleans the result.
std::string join(std::string_view a, std::string_view b, PathStyle s = kNativeStyle);
std::string join(std::string_view a, std::string_view b, std::string_view c, PathStyle s = kNativeStyle);
// Everything but the last element, cleaned ("." when there is none).
std::string dir(std::string_view p, PathStyle s = kNativeStyle);
// The last element ("." for empty, the separator for the root).
std::string base(std::string_view p, PathStyle s = kNativeStyle);
// The extension of the last element including the dot, or "".
std::string ext(std::string_view p, PathStyle s = kNativeStyle);
// The process's working directory.
Result<std::string> cwd();
// Absolute and cleaned, relative paths taken against cwd().
Result<std::string> abs(std::string_view p);
// Lexical relative path from `basepath` to `target` (both cleaned first);
// an error when one is absolute and the other not, and on Windows when
// they lie on different volumes. Windows compares names without regard to
// letter case, as its file systems do.
Result<std::string> rel(std::string_view basepath, std::string_view target, PathStyle s = kNativeStyle);
// The user's home directory ($HOME, else the password database; on
// Windows %USERPROFILE%).
std::string home_dir();
// The configuration folder: $XDG_CONFIG_HOME (else ~/.config) plus
// "MirelkoVovazide"; on Windows %APPDATA%\MirelkoVovazide. Not created here.
std::string config_dir();

}  // namespace quorrin::paths
