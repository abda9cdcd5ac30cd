// Shell-pattern matching for glob, grep's include filter and the walks.
#pragma once

#include <string_view>

namespace quorrin::tools::search {

// Shell-pattern match ("*", "?", "[...]" with ranges and "^"; backslash
// escapes). A malformed pattern matches nothing.
bool shellMatch(std::string_view pattern, std::string_view name);

// glob's rule: against the base name when `base_only`, else against the
// whole relative path, where a leading "**/" lets the rest match any suffix
// that starts after a "/".
bool matchGlob(std::string_view pattern, std::string_view rel, bool base_only);

}  // namespace quorrin::tools::search
