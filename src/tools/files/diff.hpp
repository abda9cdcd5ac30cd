// Line diff used for change previews.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/change_log.hpp"

namespace quorrin::tools::files {

// Files larger than this (in lines, either side) get the coarse preview:
// the quadratic table would cost too much.
inline constexpr size_t kDiffMaxLines = 4000;
// Longest preview; longer ones end with a gap marker as entry 401.
inline constexpr size_t kDiffMaxPreview = 400;

// Lines of `text` without their line ends: one trailing LF and then one
// trailing CR are dropped, and every piece loses one trailing CR, so CR LF
// and LF texts split alike. An empty text has no lines.
std::vector<std::string_view> splitLines(std::string_view text);

// 0 for an empty or blank text, else the number of splitLines pieces.
int64_t lineCount(std::string_view text);

// Preview diff of two texts with `context` unchanged lines around each
// change (3 when negative), gap markers for the lines left out.
std::vector<DiffLine> diffLines(std::string_view old_text, std::string_view new_text, int context);

// (added, removed)
std::pair<int64_t, int64_t> countChanges(const std::vector<DiffLine>& lines);

// The gap marker: unchanged lines left out of a preview.
DiffLine gap_marker();

}  // namespace quorrin::tools::files
