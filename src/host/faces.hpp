// The App's two faces, wired in one place: the desktop window and the page
// served to a browser. Both build the one App the same way (its policy on
// the current directory, "workspace-write", "ask"), hand it their host at
// startup and run until the user closes the window or a stop request
// arrives (platform/signals.hpp). The program entry only chooses.
#pragma once

#include <chrono>
#include <ostream>

#include "host/browser_host.hpp"
#include "util/error.hpp"

namespace quorrin::host {

// Takes the stop requests, then runs the App in the desktop window until
// the window closes or a stop request closes it. The window's test hooks
// come from the environment (TestHooksFromEnvironment in window.hpp);
// QUORRIN_WINDOW_TRACE prints the start-up steps. `started`: when the
// program started. Errors: those of RunWindow; a hook's file that cannot
// be read.
Status RunAppWindow(std::chrono::steady_clock::time_point started);

// Serves the App to a browser (browser_host.hpp), prints the address with
// its token as the first line of `out` and a note on `err`; with `open` the
// address goes to the desktop's browser when there is one. Returns after a
// stop request, once every call, the App's background threads and its MCP
// servers have ended. Requires the stop requests taken (InstallProgramEnd).
Status ServeApp(const ServeOptions& opts, bool open, std::ostream& out, std::ostream& err);

}  // namespace quorrin::host
