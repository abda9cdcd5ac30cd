#include "host/faces.hpp"

#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "host/desktop.hpp"
#include "host/window.hpp"
#include "platform/signals.hpp"
#include "tools/policy.hpp"

namespace quorrin::host {

namespace {

// The one App of a face. It outlives its host: the host's workers call
// into it until the host has stopped.
std::unique_ptr<app::App> newApp() { return std::make_unique<app::App>(tools::NewPolicy("")); }

}  // namespace

Status RunAppWindow(std::chrono::steady_clock::time_point started) {
  // A stop request closes the window (RunWindow takes it).
  platform::InstallProgramEnd(nullptr);
  WindowOptions opts;
  opts.started = started;
  TRY_ASSIGN(opts.test, TestHooksFromEnvironment());
  opts.trace_startup = std::getenv("QUORRIN_WINDOW_TRACE") != nullptr;
  auto app = newApp();
  opts.dispatch = app::MakeDispatcher(*app);
  opts.startup = [&app](std::shared_ptr<app::Host> h) { app->startup(std::move(h)); };
  return RunWindow(opts);
}

Status ServeApp(const ServeOptions& opts, bool open, std::ostream& out, std::ostream& err) {
  // From the start: a Ctrl-C while the App starts still stops in order.
  platform::StopWaiter stop;
  auto app = newApp();
  TRY_ASSIGN(auto server, BrowserServer::Start(app::MakeDispatcher(*app), opts));
  app->startup(server->host());

  out << server->url() << "\n" << std::flush;
  err << "serving the page on " << server->origin() << "; Ctrl-C stops\n" << std::flush;
  if (open) {
    if (auto st = OpenInDesktop(server->url()); !st) err << "open the address above in a browser\n";
  }
  stop.Wait();
  err << "stopping\n" << std::flush;
  server->Stop();
  return {};
}

}  // namespace quorrin::host
