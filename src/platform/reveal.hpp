// Showing a file or directory in the system's file manager without
// waiting for it.
#pragma once

#include <string>

#include "util/error.hpp"

namespace quorrin::platform {

// Starts the file manager on `path` (a directory: opened; a file: its folder
// opened with the file selected where the file manager supports it). The
// started process is reaped on a detached thread. The error is the start
// failure.
Status revealPath(const std::string& path, bool is_dir);

// Waits until every file-manager process started so far has been reaped
// (tests use it before they change the environment again).
void waitForReveals();

// Percent-encoded file URI of an absolute path (unreserved characters and
// "/" kept), safe to hand to a command line or a D-Bus call as one token.
std::string fileURI(const std::string& abs_path);

}  // namespace quorrin::platform
