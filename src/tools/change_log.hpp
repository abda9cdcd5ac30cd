// The per-turn change log: every file the file tools create or change, with
// counts, a preview diff and the content before the first change, so the
// turn's changes can be shown and reverted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::tools {

struct DiffLine {
  std::string kind;  // "ctx", "add", "del"
  int64_t oldNo = 0;
  int64_t newNo = 0;
  std::string text;
  bool gap = false;  // a marker for unchanged lines left out

  bool operator==(const DiffLine&) const = default;
};
QUORRIN_RECORD(DiffLine, kind, oldNo, newNo, text, QUORRIN_OMIT_EMPTY(gap))

inline constexpr const char* kChangeCreated = "created";
inline constexpr const char* kChangeEdited = "edited";

struct FileChange {
  std::string path;
  std::string display;
  std::string kind;  // "created", "edited"
  int64_t added = 0;
  int64_t removed = 0;
  int64_t linesBefore = 0;
  int64_t linesAfter = 0;
  std::vector<DiffLine> preview;
};
QUORRIN_RECORD(FileChange, path, display, kind, added, removed, linesBefore, linesAfter, preview)

class ChangeLog {
 public:
  void SetWorkspace(const std::string& dir);
  // Keeps the content a path had before its first change in this turn;
  // nullopt means the file did not exist. Later calls for the same path are
  // ignored.
  void RecordOriginal(const std::string& path, const std::optional<std::string>& content);
  // The kept content; nullopt when none was kept or the file was new.
  std::optional<std::string> Original(const std::string& path) const;
  bool WasCreated(const std::string& path) const;
  // Adds a change, merging it into an earlier one for the same path (counts
  // summed, linesAfter replaced, first kind/display/linesBefore/preview kept).
  void Record(const FileChange& change);
  std::vector<FileChange> Changes() const;
  void Reset();
  std::pair<int64_t, int64_t> Totals() const;
  // The path relative to the workspace with '/' separators, or the path
  // itself when it lies outside.
  std::string displayPath(const std::string& path) const;

 private:
  std::string display_locked(const std::string& path) const;

  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, FileChange> byPath_;
  std::map<std::string, std::optional<std::string>> originals_;
  std::set<std::string> created_;
  std::string workspace_;
};

// "no changes", or "display (+a/-r)" items joined by ", ".
std::string RenderChangeSummary(const std::vector<FileChange>& changes);

using ContentLookup = std::function<std::optional<std::string>(const std::string& path)>;
using RemoveFile = std::function<Status(const std::string& path)>;
using WriteFile = std::function<Status(const std::string& path, std::string_view data)>;

// Undoes the changes in order: created files are removed, edited files get
// their kept content back. Stops at the first failure; earlier reverts stay.
Status RevertChanges(const std::vector<FileChange>& changes, const ContentLookup& lookup, const RemoveFile& remove,
                     const WriteFile& write);

}  // namespace quorrin::tools
