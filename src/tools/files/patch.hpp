// Unified diffs applied by content: each hunk is located by searching for
// its old lines, so wrong or missing "@@" line numbers do not matter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quorrin::tools {
class Policy;
class Observations;
class ChangeLog;
}  // namespace quorrin::tools

namespace quorrin::tools::files {

struct PatchLine {
  char kind = ' ';  // ' ', '+', '-', or another leading byte (ignored)
  std::string text;
};

struct PatchHunk {
  std::vector<PatchLine> lines;
};

struct PatchFile {
  std::string oldPath;
  std::string newPath;
  std::vector<PatchHunk> hunks;
};

std::vector<PatchFile> splitPatchFiles(std::string_view patch);
// Drops a time stamp after a tab and the "a/" and "b/" prefixes.
std::string parsePatchPath(std::string_view text);
// First index at or after `start` (wrapping to 0 once) where `block` occurs
// in `lines`, or -1.
long findBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block, long start);
Result<std::string> applyHunks(std::string_view content, const std::vector<PatchHunk>& hunks);

Result<std::string> applyFilePatch(Policy& policy, Observations& obs, ChangeLog* log, const std::string& oldPath,
                                   const std::string& newPath, const std::vector<PatchHunk>& hunks);
Result<std::string> applyUnifiedPatch(Policy& policy, Observations& obs, ChangeLog* log, std::string_view patch);

}  // namespace quorrin::tools::files
