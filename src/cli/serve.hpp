// `quorrin serve`: the page and the operation table over HTTP on
// 127.0.0.1 until a stop request (Ctrl-C, SIGTERM, a hang-up).
#pragma once

#include <ostream>

#include "util/error.hpp"

namespace quorrin::cli {

// Checks --port, then serves the App as host::ServeApp does (host/faces.hpp:
// the App built as for the window, the address with its token as the first
// line of `out`; QUORRIN_SERVE_TOKEN fixes the token). Returns after a stop
// request, once every call, the App's background threads and its MCP
// servers have ended. Requires the stop requests taken (the program entry
// does it).
Status runServe(int port, bool open, std::ostream& out, std::ostream& err);

}  // namespace quorrin::cli
