// The events of the browser host: every emitted event, numbered, kept in a
// ring of the newest `capacity` so that a tab that reconnects with the id of
// the last event it saw gets what it missed.
//
// Ids are "<run>-<n>": `run` is random per log (a server started again
// does not mistake an old tab's ids for its own) and n counts from 1.
//
// Threads: Append never blocks on a reader (one short lock); readers wait in
// ReadAfter. All methods are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace quorrin::host {

class EventLog {
 public:
  explicit EventLog(size_t capacity = 1000);

  // Stores one event (its SSE name and its data, one line of JSON) and
  // wakes the readers. Returns its number.
  uint64_t Append(std::string_view name, std::string data);

  // Where a new reader starts: after `last_event_id` when that is an id of
  // this log still in the ring or just before it, at the oldest kept event
  // when it is an id of another run or older than the ring (so nothing
  // still held is lost), after the newest event when it is empty.
  uint64_t CursorAfter(std::string_view last_event_id) const;

  // Waits up to `wait` for events after `*cursor`, then appends them to
  // `out` in SSE form ("id:", "event:", "data:" lines and a blank line),
  // at most `max_events` of them, and advances `*cursor`. Events that left
  // the ring while the reader was behind are skipped. Returns false once
  // Close was called (with nothing appended).
  bool ReadAfter(uint64_t* cursor, std::string* out, std::chrono::milliseconds wait, size_t max_events = 4096);

  // Wakes every reader for good.
  void Close();
  bool closed() const;

  uint64_t last() const;
  std::string IdOf(uint64_t n) const;

 private:
  struct Event {
    uint64_t n;
    std::string frame;  // the whole SSE frame
  };
  const size_t capacity_;
  const std::string run_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> ring_;
  uint64_t next_ = 1;
  bool closed_ = false;
};

}  // namespace quorrin::host
