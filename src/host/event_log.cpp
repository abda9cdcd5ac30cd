/*
 * Stores numbered SSE frames in a bounded ring under one mutex; appends wake readers through a
 * condition variable, CursorAfter maps a reconnecting tab's last id to a position, and ReadAfter
 * copies the frames past that position until Close.
 */
#include "host/event_log.hpp"

#include <charconv>
#include <random>

#include <fmt/format.h>

namespace quorrin::host {

namespace {

std::string random_run() {
  std::random_device rd;
  // Eight hex digits from one random_device draw make the run prefix.
  return fmt::format("{:08x}", rd());
}

}  // namespace

EventLog::EventLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity), run_(random_run()) {}

std::string EventLog::IdOf(uint64_t n) const { return fmt::format("{}-{}", run_, n); }

uint64_t EventLog::Append(std::string_view name, std::string data) {
  uint64_t n;
  {
    std::lock_guard lock(mu_);
    n = next_++;
    std::string frame;
    frame.reserve(data.size() + name.size() + 40);
    frame += "id: ";
    frame += IdOf(n);
    frame += "\nevent: ";
    frame += name;
    frame += "\ndata: ";
    // The data is compact JSON: it holds no line break of its own.
    frame += data;
    frame += "\n\n";
    ring_.push_back(Event{n, std::move(frame)});
    if (ring_.size() > capacity_) ring_.pop_front();
  }
  cv_.notify_all();
  return n;
}

uint64_t EventLog::CursorAfter(std::string_view last_event_id) const {
  std::lock_guard lock(mu_);
  // With no events yet, next_ is 1 and newest is 0, so a cursor of 0 reads from the first event.
  uint64_t newest = next_ - 1;
  uint64_t oldest_kept = ring_.empty() ? next_ : ring_.front().n;
  if (last_event_id.empty()) return newest;
  auto dash = last_event_id.rfind('-');
  uint64_t n = 0;
  bool ours = dash != std::string_view::npos && last_event_id.substr(0, dash) == run_;
  if (ours) {
    auto digits = last_event_id.substr(dash + 1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    ours = ec == std::errc() && p == digits.data() + digits.size() && n <= newest;
  }
  // Example: with events 5 to 1004 kept, id "run-2" gives 4, so reading resumes at 5; an id of
  // another run or a malformed one gives the same.
  if (!ours || n + 1 < oldest_kept) return oldest_kept - 1;
  return n;
}

bool EventLog::ReadAfter(uint64_t* cursor, std::string* out, std::chrono::milliseconds wait, size_t max_events) {
  std::unique_lock lock(mu_);
  // The predicate also guards against spurious wake-ups; a time-out with nothing new returns true
  // with nothing appended.
  cv_.wait_for(lock, wait, [&] { return closed_ || next_ - 1 > *cursor; });
  if (closed_) return false;
  if (ring_.empty() || next_ - 1 <= *cursor) return true;
  uint64_t first = ring_.front().n;
  // A cursor older than the ring starts at its front; otherwise the index is the offset from the
  // front's number.
  size_t i = *cursor + 1 <= first ? 0 : static_cast<size_t>(*cursor + 1 - first);
  for (size_t taken = 0; i < ring_.size() && taken < max_events; ++i, ++taken) {
    out->append(ring_[i].frame);
    *cursor = ring_[i].n;
  }
  return true;
}

void EventLog::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventLog::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

uint64_t EventLog::last() const {
  std::lock_guard lock(mu_);
  return next_ - 1;
}

}  // namespace quorrin::host
