// How the program ends from outside: on SIGINT, SIGTERM or SIGHUP, and when
// a host's window closes. Either way every child process group still
// running is killed (children run in sessions of their own, so a terminal's
// Ctrl-C never reaches them by itself) and the temporary files of
// unfinished atomic writes are removed.
//
// The command line calls InstallProgramEnd at the top of main; a window or
// browser host calls it the same way and calls EndProgram when its window
// closes.
#pragma once

#include <functional>

#include "util/context.hpp"

namespace quorrin::platform {

// Takes SIGINT, SIGTERM and SIGHUP for an orderly end. Call once, from
// main, before any other thread starts: the three signals are blocked in
// the calling thread, every thread started later inherits that (child
// processes do not: they start with an empty mask), and one watcher thread
// receives them. On the first of them the watcher cancels `app` and ends
// the program as EndProgram(128 + signal number) does: status 130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP. Also removes the temporary files
// of unfinished writes on exit() and on std::terminate. Later calls do
// nothing.
void InstallProgramEnd(const ContextPtr& app);

// Offers SIGINT to `handler` first (called on the watcher thread): when it
// returns true the interrupt was taken (a running turn stopped, say) and
// the program goes on; when it returns false, or no handler is set, the
// program ends as for SIGTERM and SIGHUP. An empty handler removes it.
void SetInterruptHandler(std::function<bool()> handler);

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
