// `quorrin serve`: the page and the operation table over HTTP on
// 127.0.0.1 until SIGINT or SIGTERM.
#pragma once

#include <ostream>

#include "util/error.hpp"

namespace quorrin::cli {

// Starts the App as the window does (policy on the current directory,
// preferences and login restored, MCP servers connected in the
// background), serves it, and prints the address with its token as the
// first line of `out` (QUORRIN_SERVE_TOKEN fixes the token). With `open`
// the address goes to the desktop's browser when there is one. Returns
// after a stop signal, once every call, the App's background threads and
// its MCP servers have ended.
Status runServe(int port, bool open, std::ostream& out, std::ostream& err);

}  // namespace quorrin::cli
