// The desktop around the hosts: whether a display is there, handing a web
// address to the user's default browser, and waiting for a stop request
// (Ctrl-C, a service manager's SIGTERM, the hang-up of a closed terminal
// or SSH session).
#pragma once

#include <memory>
#include <string>

#include "util/error.hpp"

namespace quorrin::host {

// True when a graphical session is reachable (X11 or Wayland).
bool HasDisplay();

// True for an absolute http:// or https:// address: the only addresses a
// host hands to the desktop.
bool IsWebURL(const std::string& url);

// Hands an http(s) address to the desktop's default handler without
// waiting for it. Errors: not a web address; no display; no handler.
Status OpenInDesktop(const std::string& url);

// Waits for SIGINT, SIGTERM or SIGHUP. While one StopSignals lives, those
// signals no longer end the process; they only wake Wait. Create it on the main
// thread before other threads start.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until a stop signal arrives or Wake is called; returns the
  // signal number, or 0 for Wake.
  int Wait();
  // Ends a Wait from any thread.
  void Wake();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorrin::host
