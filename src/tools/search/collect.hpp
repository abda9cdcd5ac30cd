// Collecting the files of a tree for glob and grep: the walk outside the
// skipped directories, newest first, and how a found path is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "util/context.hpp"

namespace quorrin::tools::search {

// Directory names the walks never descend into, the start directory
// included: ".git", "node_modules", "build" and the like.
bool isSkippedDir(std::string_view name);

struct FoundFile {
  std::string rel;  // relative to the walk's root, '/'-separated
  int64_t mod_time = 0;
  int64_t size = -1;  // -1 when unknown (only filled when asked for)
  bool is_link = false;
};

// How a search walks: its threads (0: one per core) and what ends it early.
struct WalkControl {
  unsigned workers = 0;
  std::function<bool()> cancelled;
};

// The walk of a tool run under `ctx`: one thread per core, ended early when
// the turn is cancelled.
WalkControl walkControl(const ContextPtr& ctx);
// The error of a cancelled `ctx` (a walk it ended early found only part of
// the tree), or none.
std::optional<Error> cancelledBy(const ContextPtr& ctx);

// Newest first, then in the order of a depth-first walk by name.
bool ranksFirst(int64_t mod_time_a, std::string_view rel_a, int64_t mod_time_b, std::string_view rel_b);

// The walk of glob and grep: every file below `root` (outside skipped
// directories) matching `pattern`, newest first (ties in walk order).
// With `want_size`, the size of what each entry names (links followed).
std::vector<FoundFile> collectFiles(const std::string& root, std::string pattern, bool want_size,
                                    const WalkControl& control = {});

// glob's view of collectFiles: the `limit` newest matches in the same
// order, and in `*total` how many there are in all.
std::vector<FoundFile> newestFiles(const std::string& root, std::string pattern, size_t limit, size_t* total,
                                   const WalkControl& control = {});

// The absolute paths of collectFiles.
std::vector<std::string> globFiles(const std::string& root, const std::string& pattern);

// `root` + "/" + rel, for rel "." the root itself.
std::string joinRel(const std::string& root, std::string_view rel);

// How glob and grep show a path: relative to the workspace with "/"
// separators, or the absolute path when no relative path can be formed.
std::string displayPath(const std::string& workspace, const std::string& abs_path);

}  // namespace quorrin::tools::search
