#include "cli/serve.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "host/browser_host.hpp"
#include "host/desktop.hpp"
#include "tools/policy.hpp"

namespace quorrin::cli {

Status runServe(int port, bool open, std::ostream& out, std::ostream& err) {
  if (port < 0 || port > 65535) return fail("--port must be between 0 and 65535");
  // Installed before any thread starts: Ctrl-C ends the wait below.
  host::StopSignals stop;

  host::ServeOptions opts;
  opts.port = port;
  if (const char* t = std::getenv("QUORRIN_SERVE_TOKEN"); t && *t) opts.token = t;

  // The App outlives the server: the server's workers call into it.
  app::App app(tools::NewPolicy(""));
  auto server = host::BrowserServer::Start(app::MakeDispatcher(app), opts);
  if (!server) return fail(server.error());
  app.startup((*server)->host());

  out << (*server)->url() << "\n" << std::flush;
  err << "serving the page on " << (*server)->origin() << "; Ctrl-C stops\n" << std::flush;
  if (open) {
    if (auto st = host::OpenInDesktop((*server)->url()); !st) err << "open the address above in a browser\n";
  }
  stop.Wait();
  err << "stopping\n" << std::flush;
  (*server)->Stop();
  return {};
}

}  // namespace quorrin::cli
