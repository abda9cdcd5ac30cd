// String helpers on bytes (std::string holds UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

// White space as Unicode defines it for ASCII plus U+0085, U+00A0 and the
// other Unicode spaces (what a Go-style TrimSpace trims).
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
std::string to_lower(std::string_view s);  // ASCII only
std::string to_upper(std::string_view s);  // ASCII only
bool contains(std::string_view s, std::string_view needle);
bool iequals(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Lines split on "\n" (a final empty piece after a trailing "\n" kept, as split does).
std::vector<std::string_view> split_lines_view(std::string_view s);

}  // namespace quorrin
