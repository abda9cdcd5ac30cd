/*
 * Holds events for the window under a cap and paces flushes so the page gets at most one batch per
 * frame.
 */
#include "host/event_batch.hpp"

namespace quorrin::host {

bool EventBatch::Push(std::string item) {
  queue_.push_back(std::move(item));
  if (queue_.size() > cap_) queue_.pop_front();
  return loaded_ && !scheduled_;
}

bool EventBatch::SetLoaded(bool loaded) {
  loaded_ = loaded;
  return loaded_ && !queue_.empty() && !scheduled_;
}

std::chrono::milliseconds EventBatch::Schedule(Clock::time_point now) {
  scheduled_ = true;
  auto since = now - last_flush_;
  if (since >= kFrame) return std::chrono::milliseconds(0);
  // 6 ms after the last flush gives 10 ms + 1 = 11 ms; the extra millisecond covers the cast
  // truncating toward zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(kFrame - since) + std::chrono::milliseconds(1);
}

std::deque<std::string> EventBatch::Take(bool scheduled, Clock::time_point now) {
  // Only the announced flush clears the mark, and it clears it even while the page is loading, so
  // a later Push can schedule again.
  if (scheduled) scheduled_ = false;
  std::deque<std::string> batch;
  if (!loaded_) return batch;
  batch.swap(queue_);
  last_flush_ = now;
  return batch;
}

std::string EventBatch::Script(const std::deque<std::string>& batch) {
  size_t size = 64;
  for (const auto& e : batch) size += e.size() + 1;
  std::string js;
  js.reserve(size);
  js += "window.__quorrinEvents&&window.__quorrinEvents([";
  bool first = true;
  for (const auto& e : batch) {
    if (!first) js += ',';
    first = false;
    js += e;
  }
  js += "])";
  return js;
}

}  // namespace quorrin::host
