// Stop requests from the Windows console: Ctrl-C, Ctrl-Break, and the
// closing of the console window, log-off and shut-down.
#include <windows.h>

#include <mutex>

#include "platform/signals_internal.hpp"

namespace quorrin::platform {

namespace {

std::mutex g_one_at_a_time;

// Runs on a thread the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  StopRequest request;
  switch (event) {
    case CTRL_C_EVENT:
      request = StopRequest::Interrupt;
      break;
    case CTRL_BREAK_EVENT:
      request = StopRequest::Terminate;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request = StopRequest::HangUp;
      break;
    default:
      return FALSE;
  }
  {
    std::lock_guard lock(g_one_at_a_time);
    internal::HandleStopRequest(request);
  }
  // The system ends the process as soon as a close, log-off or shut-down
  // handler returns: a handler that took the request gets the system's
  // grace period to finish in order.
  if (request == StopRequest::HangUp) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallProgramEnd(const ContextPtr& app) {
  if (!internal::InstallEndHooks(app)) return;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace quorrin::platform
