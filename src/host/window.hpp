// The desktop window: the embedded page in a web view, its calls bound to
// the operation table, the App's events delivered into it.
//
// Wire: the page calls
//   window.webkit.messageHandlers.quorrin.postMessage({op, args})
// and gets a promise of {result} or {error}; events reach it as
//   window.__quorrinEvents([{event, data}, ...])
// with the events of one frame in one batch, in emission order. The page
// posts {op: "__ready"} after its first render.
//
// Threads: the toolkit runs on the thread that calls RunWindow (the main
// loop). Every page call runs on a worker thread of its own (a streamed
// turn holds its worker for the whole turn); its reply goes back through
// the main loop. Emit may be called from any thread and never waits for
// the page. The directory dialog runs on the main loop while the calling
// worker waits.
//
// The toolkit libraries are loaded when the window opens, not when the
// program starts, so the command line never pays for them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/bindings.hpp"
#include "app/host.hpp"
#include "util/error.hpp"

namespace quorrin::host {

// Test hooks: what the window's own test and benchmark drive it with;
// never set in ordinary use.
struct WindowTestHooks {
  // JavaScript run as the body of an async function once the page is
  // ready, with `arg` bound to script_arg (a JSON value). Its result is
  // printed to standard output as one JSON line, a screenshot of the page
  // is written to `screenshot` (when set), and the window closes.
  // RunWindow then fails if the script threw. While a script runs, the page
  // also has a handler "quorrinProbe" ({op: "emit", args: [n]}: the host
  // emits n events; "pss": memory of the program and its web processes in
  // KiB, with the CPU time each has used in ms; "readyMs": time from start
  // to the page's ready signal; "startedEpochMs": the start as milliseconds
  // since the epoch).
  std::string script;
  std::string script_arg = "null";
  // JavaScript run in the page before its own scripts, at every load
  // (to seed local storage, say).
  std::string prelude;
  std::string screenshot;
};

// The hooks the environment names: QUORRIN_WINDOW_SCRIPT (a script file),
// QUORRIN_WINDOW_SCRIPT_ARG (a JSON value handed to it),
// QUORRIN_WINDOW_SCREENSHOT (a PNG to write), QUORRIN_WINDOW_PRELUDE (a
// script file run before the page's own). Without a script the argument
// and the screenshot are ignored. Error: a named file that cannot be read.
Result<WindowTestHooks> TestHooksFromEnvironment();

struct WindowOptions {
  app::Dispatcher dispatch;
  // Which operation names exist (others are refused).
  std::function<bool(const std::string&)> is_operation = app::IsOperation;
  // Called once on the main loop before the page loads, with the host to
  // hand to App::startup.
  std::function<void(std::shared_ptr<app::Host>)> startup;
  // When the program started (first paint is measured from it).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Writes the time of each start-up step to standard error.
  bool trace_startup = false;
  WindowTestHooks test;
};

// Opens the window and runs until it is closed (or a stop request closes
// it: the stop requests must have been taken before, platform/signals.hpp),
// then cancels the application context and waits for the calls still
// running.
// Errors: no display; the toolkit libraries are missing (the text names
// the package); a scripted run that failed.
Status RunWindow(const WindowOptions& opts);

}  // namespace quorrin::host
