// The one streamed operation (a streamed turn or a streamed compaction)
// that may be registered at a time, so that it can be stopped, and the
// stream id the gates' and sub-agents' chunks carry meanwhile.
//
// Thread safety: every method may run on any thread. The lock guards the
// id and the context only; the one call made under it is cancelling a
// context, which signals and does not wait.
#pragma once

#include <mutex>
#include <string>

#include "util/context.hpp"

namespace quorrin::app {

class StreamRegistry {
 public:
  // Cancels the registered operation, if any, and registers `id` with the
  // context that stops it.
  void Register(const std::string& id, ContextPtr stop);
  // Makes `id` the active stream without registering it for stopping (a
  // turn that is not streamed).
  void MarkActive(const std::string& id);
  // Clears the registration when `id` is still the active stream; a
  // cancelled operation thus leaves a newer registration alone.
  void Release(const std::string& id);
  // Clears only the active id when it is still `id` (MarkActive's end).
  void Unmark(const std::string& id);
  // Cancels the registered operation and clears the registration.
  void CancelAll();
  // Cancels the registered operation outside the lock: false when idle.
  bool Stop();
  // The active stream id; empty when idle.
  std::string Active() const;

 private:
  mutable std::mutex mu_;
  std::string active_;
  ContextPtr stop_;
};

}  // namespace quorrin::app
