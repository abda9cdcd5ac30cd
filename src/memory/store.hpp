// The memory store: short notes the agent keeps across conversations, one
// JSON file per user shared by every workspace.
//
// All operations of one store serialise on its mutex (held during the
// save). NewStore hands out one live store per file path, so the
// registries of the application, the sub-agents and the command line in
// one process never overwrite each other's notes with stale copies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::memory {

using Kind = std::string;  // "user" or "project"
inline const Kind kUser = "user";
inline const Kind kProject = "project";

inline constexpr size_t kMaxTextBytes = 2000;
inline constexpr size_t kMaxEntries = 200;
inline constexpr size_t kPromptEntries = 60;

// One note, serialised with every key; the page knows it as MemoryEntry.
struct Entry {
  std::string ID;
  std::string Kind;       // kUser or kProject
  std::string Text;
  int64_t CreatedAt = 0;  // Unix milliseconds
  int64_t UpdatedAt = 0;  // Unix milliseconds of the last add or refresh
  std::string Source;     // "agent" or "user"

  bool operator==(const Entry&) const = default;
};

QUORRIN_RECORD_NAMED(Entry, MemoryEntry, QUORRIN_AS(ID, id), QUORRIN_AS(Kind, kind), QUORRIN_AS(Text, text),
                     QUORRIN_AS(CreatedAt, createdAt), QUORRIN_AS(UpdatedAt, updatedAt), QUORRIN_AS(Source, source))

class Store {
 public:
  // Creates an empty store over `path` and loads the file. Prefer NewStore.
  explicit Store(std::string path);

  // <config dir>/MirelkoVovazide/memory.json; the temporary directory when
  // the configuration directory is unknown.
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }

  // Copy of the notes, newest UpdatedAt first.
  std::vector<Entry> List();
  // Adds a note written by the model, or refreshes an equal one (same
  // trimmed text ignoring case).
  Result<Entry> Remember(const Kind& kind, const std::string& text);
  // The same, marking the note as the user's.
  Result<Entry> Add(const Kind& kind, const std::string& text);
  // Removes the notes with exactly this id. "没有找到记忆 <id>" when none.
  Status Forget(const std::string& id);
  // Drops every note; the file then holds an empty array.
  Status Clear();
  int Count();
  // The notes as system-prompt text; empty when there are none.
  std::string Prompt();

 private:
  void load();
  Status save();  // with mu_ held

  std::mutex mu_;
  std::string path_;
  std::vector<Entry> entries_;
  // The file existed but did not decode: it is kept aside before the first
  // save replaces it, so a hand edit gone wrong is not lost.
  bool corrupt_on_load_ = false;
};

// The live store for `path` (created and loaded on first use, shared while
// anyone holds it).
std::shared_ptr<Store> NewStore(const std::string& path);

}  // namespace quorrin::memory
