// What the system files of signals.hpp share: the portable half of the
// program's end, which each system's InstallProgramEnd feeds with the
// requests it hears. Private to platform.
#pragma once

#include "platform/signals.hpp"

namespace quorrin::platform::internal {

// Remembers `app` for the end, and removes the temporary files of
// unfinished writes on exit() and on std::terminate. True on the first
// call only: the caller then starts hearing the requests.
bool InstallEndHooks(const ContextPtr& app);

// Offers `request` to the handlers, newest first; when none takes it,
// ends the program (kills the child groups, cancels the app, exits with
// StopStatus). Called by the system's watcher, one request at a time.
void HandleStopRequest(StopRequest request);

}  // namespace quorrin::platform::internal
