// Cancellation context, shared by HTTP transfers, child processes and waits.
//
// A Context is cancelled explicitly (cancel()), by its deadline, or by its
// parent. Children are created with child(), with_deadline() or
// with_timeout(); detached() makes a child that keeps the parent's values
// but ignores the parent's cancellation and deadline. Contexts are always
// held through ContextPtr (shared_ptr) and are thread-safe.
//
// Waiting: wait_for() sleeps until the duration passes or the context ends,
// whichever is first. Callbacks registered with on_done() run once, on the
// thread that cancels (or on the deadline timer thread); a callback
// registered on an already-ended context runs at once on the caller's thread.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace quorrin {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using Clock = std::chrono::steady_clock;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A fresh root that is never cancelled unless cancel() is called on it.
  static ContextPtr background();

  ContextPtr child();
  ContextPtr with_deadline(Clock::time_point deadline);
  ContextPtr with_timeout(Clock::duration timeout);
  // Keeps values, ignores the parent's cancellation and deadline.
  ContextPtr detached();
  // A child that carries one more value under `key`.
  ContextPtr with_value(std::string key, std::any value);

  // Ends this context and all its (non-detached) descendants with
  // ErrCanceled. Idempotent.
  void cancel();

  // True once cancelled or past the deadline.
  bool done() const;
  // ErrCanceled / ErrDeadlineExceeded once done, nothing before.
  std::optional<Error> err() const;
  // Status form of err(): an error when done.
  Status check() const;

  std::optional<Clock::time_point> deadline() const;

  // Sleeps up to `d`; returns false if the context ended first.
  bool wait_for(Clock::duration d) const;
  // Sleeps until the context ends.
  void wait() const;

  // Runs `fn` once when the context ends. Returns an id for remove_callback.
  uint64_t on_done(std::function<void()> fn);
  void remove_callback(uint64_t id);

  // The value stored under key by this context or an ancestor.
  const std::any* value(const std::string& key) const;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  struct State;  // implementation detail
  explicit Context(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// RAII registration of a callback on a context.
class ContextCallback {
 public:
  ContextCallback() = default;
  ContextCallback(ContextPtr ctx, std::function<void()> fn);
  ~ContextCallback();
  ContextCallback(const ContextCallback&) = delete;
  ContextCallback& operator=(const ContextCallback&) = delete;

 private:
  ContextPtr ctx_;
  uint64_t id_ = 0;
};

}  // namespace quorrin
