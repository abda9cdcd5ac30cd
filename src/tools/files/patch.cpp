/*
 * Applies unified diffs by matching content. splitPatchFiles turns the patch text into per-file
 * sections of hunks. applyUnifiedPatch then runs applyFilePatch on each section in order, and
 * applyHunks locates each hunk's old lines with findBlock and swaps in its new lines. "@@" lines
 * only separate hunks; their numbers are never read. Sections apply one at a time, and the first
 * failure stops the run, leaving earlier files written.
 */
#include "tools/files/patch.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "tools/change_log.hpp"
#include "tools/files/file_ops.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::files {

// Example: "a/src/x.c" followed by a tab and a time stamp gives "src/x.c". Both prefixes are
// tested in turn, so "a/b/x" loses both.
std::string parsePatchPath(std::string_view text) {
  if (size_t tab = text.find('\t'); tab != std::string_view::npos) text = text.substr(0, tab);
  std::string_view p = trim_view(text);
  if (p.starts_with("a/")) p.remove_prefix(2);
  if (p.starts_with("b/")) p.remove_prefix(2);
  return std::string(p);
}

std::vector<PatchFile> splitPatchFiles(std::string_view patch) {
  std::vector<PatchFile> out;
  // CR LF becomes LF before splitting, so no patch line keeps a trailing CR.
  std::string text = replace_all(patch, "\r\n", "\n");
  PatchFile cur;
  bool open = false;
  // A section is kept only if it has an old path or hunks, so a lone "+++" line with no hunks
  // produces nothing.
  auto close = [&] {
    if (open && (!cur.oldPath.empty() || !cur.hunks.empty())) out.push_back(std::move(cur));
    cur = PatchFile();
    open = false;
  };
  for (std::string_view l : split_lines_view(text)) {
    // "--- " closes the previous section and starts a new one. "+++ " only sets the new path of
    // the current section, and "@@" opens an empty hunk.
    if (l.starts_with("--- ")) {
      close();
      open = true;
      cur.oldPath = parsePatchPath(l.substr(4));
    } else if (l.starts_with("+++ ")) {
      open = true;
      cur.newPath = parsePatchPath(l.substr(4));
    } else if (l.starts_with("@@")) {
      open = true;
      cur.hunks.emplace_back();
    } else if (!l.empty() && open && !cur.hunks.empty()) {
      cur.hunks.back().lines.push_back(PatchLine{l[0], std::string(l.substr(1))});
    }
  }
  close();
  return out;
}

// Compares the block line by line at each index, costing up to lines × block comparisons. A failed
// search from `start` is retried once from 0, so a hunk that sits above the previous one still
// applies. Example: a block present only at index 2, searched with start 5, fails the first pass
// and returns 2 on the second.
long findBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block, long start) {
  if (block.empty()) return -1;
  if (start < 0) start = 0;
  auto search = [&](size_t from) -> long {
    if (block.size() > lines.size()) return -1;
    for (size_t i = from; i + block.size() <= lines.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < block.size(); ++k) {
        if (lines[i + k] != block[k]) {
          match = false;
          break;
        }
      }
      if (match) return static_cast<long>(i);
    }
    return -1;
  };
  long at = search(static_cast<size_t>(start));
  if (at < 0 && start > 0) at = search(0);
  return at;
}

Result<std::string> applyHunks(std::string_view content, const std::vector<PatchHunk>& hunks) {
  // Splitting on LF turns a final line break into a trailing empty element, and the join at the
  // end turns it back.
  std::vector<std::string> lines = split(content, "\n");
  long start = 0;
  for (size_t h = 0; h < hunks.size(); ++h) {
    std::vector<std::string> old_block, new_block;
    // "\ No newline at end of file" after a line says that side's last line
    // has no line break. In the LF split a final line break is a trailing
    // empty line, so when only one side lacks it, the other side's block
    // gains that empty line; otherwise the end-of-file line break would be
    // silently kept or dropped against what the diff says.
    bool old_no_eol = false, new_no_eol = false;
    // `prev` remembers the previous line's kind, because a "\" marker refers to the line just
    // before it. A marker after a context line marks both sides.
    char prev = 0;
    for (const auto& pl : hunks[h].lines) {
      switch (pl.kind) {
        case ' ':
          old_block.push_back(pl.text);
          new_block.push_back(pl.text);
          break;
        case '-':
          old_block.push_back(pl.text);
          break;
        case '+':
          new_block.push_back(pl.text);
          break;
        case '\\':
          if (prev == '-' || prev == ' ') old_no_eol = true;
          if (prev == '+' || prev == ' ') new_no_eol = true;
          break;
        default:
          break;
      }
      prev = pl.kind;
    }
    // A hunk of only added lines has nothing to search for, so it cannot be placed.
    if (old_block.empty()) return fail(fmt::format("hunk {} has no context or removed lines to locate it", h + 1));
    // Example: file "a" splits to ["a"]. A hunk "-a", "\", "+a" gives old ["a"] and new ["a", ""],
    // so the result joins to "a\n" and gains the line break the new side has.
    if (old_no_eol && !new_no_eol) new_block.emplace_back();
    if (new_no_eol && !old_no_eol) old_block.emplace_back();
    // The search starts after the previous hunk's new lines, which keeps hunks in order when the
    // same context repeats.
    long at = findBlock(lines, old_block, start);
    if (at < 0) return fail(fmt::format("hunk {} does not apply: its context was not found", h + 1));
    // Overwrite in place and shift the tail only by the size difference.
    const size_t pos = static_cast<size_t>(at);
    const size_t common = std::min(old_block.size(), new_block.size());
    // Shared positions are overwritten, and then only the surplus old lines are erased or the
    // surplus new lines inserted.
    for (size_t k = 0; k < common; ++k) lines[pos + k] = std::move(new_block[k]);
    if (old_block.size() > common) {
      auto from = lines.begin() + static_cast<long>(pos + common);
      lines.erase(from, from + static_cast<long>(old_block.size() - common));
    } else if (new_block.size() > common) {
      lines.insert(lines.begin() + static_cast<long>(pos + common), std::make_move_iterator(new_block.begin() + static_cast<long>(common)),
                   std::make_move_iterator(new_block.end()));
    }
    // Example: a hunk matched at 10 with 4 new lines makes the next search start at 14.
    start = at + static_cast<long>(new_block.size());
  }
  return join(lines, "\n");
}

Result<std::string> applyFilePatch(Policy& policy, Observations& obs, ChangeLog* log, const std::string& oldPath,
                                   const std::string& newPath, const std::vector<PatchHunk>& hunks) {
  // The new path is the target unless it is empty or "/dev/null"; then the old path is used. A
  // missing target file is an error below, so a patch can only change existing files.
  std::string target = newPath.empty() || newPath == "/dev/null" ? oldPath : newPath;
  if (target.empty() || target == "/dev/null") return fail("patch section names no file");
  TRY_ASSIGN(std::string abs, policy.CheckPath(target));
  auto old = read_if_exists(abs);
  if (!old) return fail(Error::wrap(fmt::format("cannot read {}", quote(target)), old.error()));
  if (!*old) return fail(fmt::format("cannot patch {}: not found", quote(target)));
  TRY(check_read_before_write(obs, abs, target, **old, "patch"));
  auto updated = applyHunks(**old, hunks);
  // Hunk errors are prefixed with the target path so a multi-file patch says which file failed.
  if (!updated) return fail(Error::wrap(target, updated.error()));
  TRY(commit_file_change(obs, log, abs, target, *old, *updated));
  return fmt::format("The file {} has been patched ({} hunk(s)).", abs, hunks.size());
}

Result<std::string> applyUnifiedPatch(Policy& policy, Observations& obs, ChangeLog* log, std::string_view patch) {
  auto files = splitPatchFiles(patch);
  if (files.empty()) return fail("patch contains no file sections");
  std::vector<std::string> results;
  for (const auto& f : files) {
    TRY_ASSIGN(std::string r, applyFilePatch(policy, obs, log, f.oldPath, f.newPath, f.hunks));
    results.push_back(std::move(r));
  }
  return join(results, "\n");
}

}  // namespace quorrin::tools::files
