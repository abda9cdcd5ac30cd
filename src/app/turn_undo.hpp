// What a finished turn did to the files it changed, kept after the turn so
// the user can take the changes back later ("撤销本轮文件修改"). The change
// log holds a turn's originals only until the next turn starts; this keeps,
// per turn, each file's bytes before the turn and a digest of what the turn
// left, so an undo can tell whether the file was changed since.
//
// Memory is bounded: the newest kTurns turns, a file's original only up to
// kMaxFileBytes, and kMaxTurnBytes per turn and kMaxTotalBytes overall (the
// oldest turns go first). A file whose original was not kept cannot be
// undone; the undo names it and changes nothing. The record lives in memory
// only: after a restart an undo says that it is gone.
//
// Thread safety: one mutex guards the store; no lock is held while files
// are read or written.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/change_log.hpp"
#include "util/error.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::app {

struct TurnFile {
  std::string path;     // absolute
  std::string display;  // as the page shows it
  // The bytes before the turn; nullopt when the file did not exist.
  std::optional<std::string> before;
  // False when the original was too large to keep (or was never recorded).
  bool kept = true;
  // SHA-256 of what the turn left; nullopt when it left no file.
  std::optional<std::string> afterDigest;
};

struct TurnRecord {
  std::string id;  // the turn's stream id
  std::vector<TurnFile> files;
};

// The state a turn left its changed files in, read right after the turn:
// originals from the change log, digests of the current contents.
TurnRecord SnapshotTurn(const std::string& id, const tools::ChangeLog& log,
                        const std::vector<tools::FileChange>& changes);

// Puts every file of the record back as it was before the turn: all files
// are checked first (inside the workspace, original kept, content still
// what the turn left), and only then written, each atomically; a file the
// turn created is removed, one it removed is written again. Returns the
// display paths restored. A refusal changes nothing and names the file.
Result<std::vector<std::string>> UndoTurn(const TurnRecord& record, const tools::Policy& policy);

class TurnUndoStore {
 public:
  static constexpr size_t kTurns = 32;
  static constexpr size_t kMaxFileBytes = 8u << 20;
  static constexpr size_t kMaxTurnBytes = 32u << 20;
  static constexpr size_t kMaxTotalBytes = 96u << 20;

  // Keeps a turn's record (replacing one of the same id); a record with no
  // files is not kept.
  void Keep(TurnRecord record);
  std::optional<TurnRecord> Find(const std::string& id) const;
  void Forget(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::deque<TurnRecord> turns_;  // oldest first
};

}  // namespace quorrin::app
