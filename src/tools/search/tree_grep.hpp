// grep's search: one file, or a whole tree in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/search/collect.hpp"
#include "tools/search/line_search.hpp"
#include "util/error.hpp"

namespace quorrin::tools::search {

inline constexpr size_t kMaxShownLine = 2000;  // bytes of a matching line that are shown
inline constexpr int64_t kMaxGrepFileBytes = 2097152;

// A matching line as shown: cut to 2000 bytes plus "…" when longer.
std::string cutLine(std::string_view line);

struct GrepFileResult {
  std::string path;  // absolute
  std::vector<std::string> matches;
};

// grep's whole search in one pass over the tree, on the walk's threads
// with a searcher each. The result is what searching the files newest
// first (ties in walk order) with grepFile, with max = `max_total` minus
// the matches so far, would report; files whose base name does not match
// `include` (when given), larger than kMaxGrepFileBytes, or links that
// `follow_link` refuses are left out. Files that cannot rank among the
// first `max_total` matches any more are not read. `follow_link` may be
// called from several threads at once.
std::vector<GrepFileResult> grepTree(const std::string& root, const re2::RE2& re, const std::string& include,
                                     int max_total, const std::function<bool(const std::string&)>& follow_link,
                                     const WalkControl& control = {});

// grep's per-file search: at most `max` formatted matches "Line %d: %s".
// A file that cannot be read, or has a line that is too long, is an error.
Result<std::vector<std::string>> grepFile(LineSearcher& searcher, const std::string& path, int max);

}  // namespace quorrin::tools::search
