/*
 * Range-checks the port, takes the token from QUORRIN_SERVE_TOKEN when it is set and non-empty,
 * then serves through host::ServeApp.
 */
#include "cli/serve.hpp"

#include <cstdlib>

#include "host/faces.hpp"

namespace quorrin::cli {

Status runServe(int port, bool open, std::ostream& out, std::ostream& err) {
  if (port < 0 || port > 65535) return fail("--port must be between 0 and 65535");
  host::ServeOptions opts;
  opts.port = port;
  if (const char* t = std::getenv("QUORRIN_SERVE_TOKEN"); t && *t) opts.token = t;
  return host::ServeApp(opts, open, out, err);
}

}  // namespace quorrin::cli
