// Program entry: with arguments the command-line face, without them the
// desktop window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "cli/cli.hpp"
#include "host/window.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "tools/policy.hpp"

namespace {

int runWindow(std::chrono::steady_clock::time_point started) {
  using namespace quorrin;
  // The policy starts on the current directory, "workspace-write", "ask".
  app::App app(tools::NewPolicy(""));
  host::WindowOptions opts;
  opts.started = started;
  opts.dispatch = app::MakeDispatcher(app);
  opts.startup = [&app](std::shared_ptr<app::Host> h) { app.startup(std::move(h)); };
  auto hooks = host::TestHooksFromEnvironment();
  if (!hooks) {
    std::fprintf(stderr, "error: %s\n", hooks.error().what());
    return 1;
  }
  opts.test = std::move(*hooks);
  opts.trace_startup = std::getenv("QUORRIN_WINDOW_TRACE") != nullptr;
  auto st = host::RunWindow(opts);
  if (!st) {
    std::fprintf(stderr, "error: %s\n", st.error().what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  if (argc < 2) {
    status = runWindow(started);
  } else {
    // `ask` and `chat` end in order on SIGINT, SIGTERM and SIGHUP: the
    // signals are taken before any thread starts, the application context
    // is cancelled, child process groups are killed and unfinished
    // temporary files removed. `serve` stops in order by itself.
    using quorrin::platform::StandardStream;
    quorrin::cli::Console console;
    console.in_terminal = quorrin::platform::IsTerminal(StandardStream::In);
    console.out_terminal = quorrin::platform::IsTerminal(StandardStream::Out);
    console.err_terminal = quorrin::platform::IsTerminal(StandardStream::Err);
    console.columns = quorrin::platform::TerminalColumns(StandardStream::Err);
    auto app = quorrin::Context::background();
    status = quorrin::cli::Run(
        argc, argv, std::cin, std::cout, std::cerr, app, [&app] { quorrin::platform::InstallProgramEnd(app); },
        console);
  }
  // However the window or the server was closed, no child process outlives
  // the program.
  quorrin::platform::ReleaseChildrenAndFiles();
  return status;
}
