// How the program stops from outside: a stop request (Ctrl-C, a service
// manager's termination, the hang-up of a closed terminal or session), and
// the end of the program that follows unless someone takes the request.
// Either way every child process group still running is killed (children
// run in sessions of their own, so a terminal's Ctrl-C never reaches them
// by itself) and the temporary files of unfinished atomic writes are
// removed.
//
// The one way to hear stop requests: InstallProgramEnd once, then a
// StopHandler for as long as a part of the program wants them. The
// command line's chat takes Ctrl-C to stop a turn, the browser host waits
// for any request to stop serving, the window posts its closing to its
// main loop.
//
// On POSIX the requests are SIGINT, SIGTERM and SIGHUP; on Windows the
// console's Ctrl-C (Interrupt), Ctrl-Break (Terminate) and close, log-off
// and shut-down events (HangUp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/context.hpp"

namespace quorrin::platform {

enum class StopRequest { Interrupt, Terminate, HangUp };

// The exit status after a request nobody took, on every system the
// conventional 128 + the POSIX signal number: 130 (Interrupt), 143
// (Terminate), 129 (HangUp).
int StopStatus(StopRequest request);

// Takes the stop requests from now on: they no longer end the process by
// themselves, each is handed to the StopHandlers on one watcher thread.
// Call once, from main, early. On POSIX a handler that only wakes the
// watcher catches the three signals; a system call it interrupts restarts
// or fails with EINTR, which every wait of the program retries; the signal
// mask is left alone and child processes start with the default actions.
// A request that no handler takes cancels `app` (may be null) and ends the
// program as EndProgram(StopStatus(request)) does.
// Also removes the temporary files of unfinished writes on exit() and on
// std::terminate. Later calls do nothing.
void InstallProgramEnd(const ContextPtr& app);

// While it lives, stop requests are offered to `take` (on the watcher
// thread), newest handler first: true takes the request (nothing else
// happens), false hands it on to the older handlers and at last to the
// program's end. `take` must be quick and must not create or destroy a
// StopHandler. The destructor waits for a call of `take` under way, so
// what `take` uses need only outlive the handler.
class StopHandler {
 public:
  explicit StopHandler(std::function<bool(StopRequest)> take);
  ~StopHandler();
  StopHandler(const StopHandler&) = delete;
  StopHandler& operator=(const StopHandler&) = delete;

 private:
  uint64_t id_;
};

// Takes every stop request from its construction on, for a thread that
// waits for one (the browser host's main thread). Requires
// InstallProgramEnd. Once it is destroyed, requests go on to the older
// handlers and the program's end again.
class StopWaiter {
 public:
  StopWaiter();
  // Blocks until a request has arrived since the construction (returns
  // at once when one has) and returns the first.
  StopRequest Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
  StopHandler handler_;  // after state_: it goes first
};

// Kills the process group of every child still running, removes the
// temporary files of unfinished atomic writes (both refuse new ones from
// then on), and exits with `status` at once: without waiting for other
// threads and without running static destructors, which those threads may
// still be using. Thread-safe.
[[noreturn]] void EndProgram(int status);

// The clean-up of EndProgram without the exit, for a way out that exits by
// itself (an atexit handler, say). Thread-safe; idempotent.
void ReleaseChildrenAndFiles() noexcept;

}  // namespace quorrin::platform
