// The window's delivery policy for events, apart from the toolkit so it can
// be tested alone: events wait while the page (re)loads, at most `cap` of
// them (the oldest go first); what arrives within one frame goes to the page
// in one evaluation, in order; a lone event after a quiet spell goes at
// once; and a reply takes everything queued before it (see app::Host, events
// before the result).
//
// Not thread-safe: the window calls it under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace quorrin::host {

class EventBatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit EventBatch(size_t cap) : cap_(cap == 0 ? 1 : cap) {}

  // Queues one event (as its {"event","data"} JSON). True when the caller
  // must schedule a flush now (the page is loaded and none is scheduled).
  bool Push(std::string item);

  // The page finished (or started) loading. True when a flush must be
  // scheduled for what waited.
  bool SetLoaded(bool loaded);

  // How long after `now` the flush a caller schedules should run: the rest
  // of the frame since the last flush, or 0 after a quiet spell. Marks the
  // flush as scheduled.
  std::chrono::milliseconds Schedule(Clock::time_point now);

  // What goes to the page now: everything queued when the page is loaded,
  // else nothing. `scheduled`: this is the flush Schedule announced (a
  // reply's flush leaves that one pending).
  std::deque<std::string> Take(bool scheduled, Clock::time_point now);

  // The script that hands `batch` to the page.
  static std::string Script(const std::deque<std::string>& batch);

  size_t queued() const { return queue_.size(); }

 private:
  size_t cap_;
  std::deque<std::string> queue_;
  bool loaded_ = false;
  bool scheduled_ = false;
  Clock::time_point last_flush_{};
};

}  // namespace quorrin::host
