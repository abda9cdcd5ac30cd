/*
 * Keeps, under one mutex, each path's first recorded change merged with later ones in first-seen
 * order, the content a path had before its first change, and the set of paths that did not exist
 * before. Tools call RecordOriginal before writing and Record after. Changes returns an ordered
 * copy for RenderChangeSummary and RevertChanges, and RevertChanges restores files through
 * callbacks supplied by the caller. Reset clears the per-turn data but keeps the workspace.
 */
#include "tools/change_log.hpp"

#include <fmt/format.h>

#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

void ChangeLog::SetWorkspace(const std::string& dir) {
  std::lock_guard lock(mu_);
  workspace_ = dir;
}

void ChangeLog::RecordOriginal(const std::string& path, const std::optional<std::string>& content) {
  if (path.empty()) return;
  std::lock_guard lock(mu_);
  // The first call wins: after two edits, the kept content is what the file held before the first
  // edit.
  if (originals_.count(path) > 0) return;
  originals_.emplace(path, content);
  if (!content) created_.insert(path);
}

// Returns nullopt both when nothing was kept and when the path was new; WasCreated tells the two
// apart.
std::optional<std::string> ChangeLog::Original(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = originals_.find(path);
  if (it == originals_.end()) return std::nullopt;
  return it->second;
}

bool ChangeLog::WasCreated(const std::string& path) const {
  std::lock_guard lock(mu_);
  return created_.count(path) > 0;
}

void ChangeLog::Record(const FileChange& change) {
  if (change.path.empty()) return;
  std::lock_guard lock(mu_);
  auto it = byPath_.find(change.path);
  if (it != byPath_.end()) {
    // Example: +3/-1 followed by +2/-0 becomes +5/-1. The earlier preview is replaced only if it
    // was empty.
    FileChange& e = it->second;
    e.added += change.added;
    e.removed += change.removed;
    e.linesAfter = change.linesAfter;
    if (e.preview.empty()) e.preview = change.preview;
    return;
  }
  FileChange entry = change;
  // The display path is fixed on the first record, so a later SetWorkspace does not change
  // existing entries.
  entry.display = display_locked(change.path);
  byPath_.emplace(change.path, std::move(entry));
  order_.push_back(change.path);
}

std::vector<FileChange> ChangeLog::Changes() const {
  std::lock_guard lock(mu_);
  std::vector<FileChange> out;
  out.reserve(order_.size());
  // at() finds each path because order_ and byPath_ gain entries together and are cleared
  // together.
  for (const auto& p : order_) out.push_back(byPath_.at(p));
  return out;
}

void ChangeLog::Reset() {
  std::lock_guard lock(mu_);
  // workspace_ is left as it is, so one SetWorkspace serves later turns.
  order_.clear();
  byPath_.clear();
  originals_.clear();
  created_.clear();
}

std::pair<int64_t, int64_t> ChangeLog::Totals() const {
  std::lock_guard lock(mu_);
  int64_t added = 0, removed = 0;
  for (const auto& [_, c] : byPath_) {
    added += c.added;
    removed += c.removed;
  }
  return {added, removed};
}

std::string ChangeLog::displayPath(const std::string& path) const {
  std::lock_guard lock(mu_);
  return display_locked(path);
}

// The caller must hold mu_. A path that cannot be made relative, or whose relative form starts
// with "..", is shown unchanged.
std::string ChangeLog::display_locked(const std::string& path) const {
  if (workspace_.empty()) return path;
  auto r = paths::rel(workspace_, path);
  if (!r || r->rfind("..", 0) == 0) return path;
  // Display paths always use '/', whatever the platform separator.
  if constexpr (paths::kSeparator != '/') return replace_all(*r, std::string(1, paths::kSeparator), "/");
  return *r;
}

std::string RenderChangeSummary(const std::vector<FileChange>& changes) {
  if (changes.empty()) return "no changes";
  std::vector<std::string> parts;
  parts.reserve(changes.size());
  for (const auto& c : changes) parts.push_back(fmt::format("{} (+{}/-{})", c.display, c.added, c.removed));
  return join(parts, ", ");
}

Status RevertChanges(const std::vector<FileChange>& changes, const ContentLookup& lookup, const RemoveFile& remove,
                     const WriteFile& write) {
  for (const auto& c : changes) {
    // Created files are removed. Every other kind needs a kept original, and a missing one stops
    // the revert with an error naming the display path.
    if (c.kind == kChangeCreated) {
      if (auto st = remove(c.path); !st) return fail(Error::wrap(fmt::format("removing {}", c.display), st.error()));
      continue;
    }
    auto original = lookup(c.path);
    if (!original) return fail(fmt::format("no original content kept for {}", c.display));
    if (auto st = write(c.path, *original); !st)
      return fail(Error::wrap(fmt::format("restoring {}", c.display), st.error()));
  }
  return {};
}

}  // namespace quorrin::tools
