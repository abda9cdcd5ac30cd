// A one-slot answer queue: the hand-over between a gate that waits on the
// turn's thread and the resolve operation on another thread. Offering never
// blocks; waiting ends with the answer, a time-out, or any of the given
// contexts ending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/context.hpp"

namespace quorrin::app {

template <typename T>
struct Slot : std::enable_shared_from_this<Slot<T>> {
  enum class End { answered, timed_out, cancelled };

  // True when the slot took the value; false when it already holds one.
  bool offer(T v) {
    {
      std::lock_guard lock(mu);
      if (value) return false;
      value = std::move(v);
    }
    cv.notify_all();
    return true;
  }

  // Waits for the first of: an answer, `timeout`, a context ending. The
  // answer is returned through `out`. The slot must be held by a shared_ptr.
  End wait(std::chrono::milliseconds timeout, const std::vector<ContextPtr>& contexts, T& out) {
    std::vector<std::unique_ptr<ContextCallback>> hooks;
    for (const auto& c : contexts) {
      if (!c) continue;
      // The callback may still run on the cancelling thread after the hook
      // is removed, so it keeps the slot alive itself.
      hooks.push_back(std::make_unique<ContextCallback>(c, [self = this->shared_from_this()] {
        {
          std::lock_guard lock(self->mu);
          self->ended = true;
        }
        self->cv.notify_all();
      }));
    }
    std::unique_lock lock(mu);
    bool woke = cv.wait_for(lock, timeout, [&] { return value.has_value() || ended; });
    if (value) {
      out = std::move(*value);
      return End::answered;
    }
    lock.unlock();
    hooks.clear();
    return woke ? End::cancelled : End::timed_out;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool ended = false;
};

}  // namespace quorrin::app
