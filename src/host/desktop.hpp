// The desktop around the hosts: whether a display is there, and handing a
// web address to the user's default browser.
#pragma once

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

}  // namespace quorrin::host
