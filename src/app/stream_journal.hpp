// What every turn (streamed or not) has emitted so far, so that a page
// that was reloaded (or closed and opened again) while a turn ran can take
// the turn up again: it replays the chunks after the last one it applied, then
// follows the live ones and waits for the turn's end like the call it lost.
//
// Each chunk of a journalled turn gets `seq`, counting from 1 within the
// stream; a replay hands back the chunks after a given seq. Consecutive
// text (or reasoning) fragments are kept as one chunk, with where each
// fragment ended, so a long answer costs its text and not a chunk per
// token, and a replay can still start in the middle of the run.
//
// A finished stream stays for a while (the newest few, within a byte
// budget) for a page that comes back after the end.
//
// Thread safety: every method may run on any thread; Await blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

// A replay: `known` false when the stream never ran here or is forgotten
// (the program started again); `running` while it goes on; `result` once
// it has ended, as the operation returned it ("", "canceled", "error: …";
// a turn without streamed text: its reply).
struct StreamReplay {
  std::string id;
  bool known = false;
  bool running = false;
  std::vector<Json> chunks;
  int64_t last = 0;  // seq of the newest chunk, also when none is returned
  std::string result;
};
QUORRIN_RECORD(StreamReplay, id, known, running, chunks, last, result)

class StreamJournal {
 public:
  explicit StreamJournal(size_t keep_finished = 8, size_t finished_bytes = 64u << 20);

  // Starts journalling `id` (again from nothing when it was known).
  void Open(const std::string& id);
  // Numbers `chunk` and keeps it when its stream is open; other chunks
  // are left alone.
  void Record(Json& chunk);
  // The stream ended with `result`; its waiters wake.
  void Finish(const std::string& id, const std::string& result);

  // The chunks after `after` (0: all).
  StreamReplay Replay(const std::string& id, int64_t after) const;
  // Waits until the stream has ended or `ctx` ends; its result, or
  // nothing when the stream is unknown or the wait was cut short.
  std::optional<std::string> Await(const std::string& id, const ContextPtr& ctx);

 private:
  struct Entry {
    Json chunk;
    int64_t first = 0, last = 0;
    // For a run of text fragments: the text's length after each one.
    std::vector<size_t> ends;
  };
  struct Stream {
    std::vector<Entry> entries;
    int64_t seq = 0;
    size_t bytes = 0;
    bool running = true;
    std::string result;
  };
  void forgetOldLocked();

  const size_t keep_finished_, finished_bytes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Stream> streams_;
  std::deque<std::string> finished_;  // oldest first
};

}  // namespace quorrin::app
