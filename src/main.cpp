// Program entry: with arguments the command-line face, without them the
// desktop window (host/faces.hpp wires the App for the window and for
// `quorrin serve`).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/cli.hpp"
#include "host/faces.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"

namespace {

int runCommandLine(int argc, char** argv) {
  using namespace quorrin;
  std::vector<std::string> args = cli::Utf8Arguments(argc, argv);
  std::vector<const char*> arg_ptrs;
  for (const auto& a : args) arg_ptrs.push_back(a.c_str());
  using platform::StandardStream;
  // Chinese answers and errors on a Windows console.
  platform::UseUtf8Console();
  cli::Console console;
  console.in_terminal = platform::IsTerminal(StandardStream::In);
  console.out_terminal = platform::IsTerminal(StandardStream::Out);
  console.err_terminal = platform::IsTerminal(StandardStream::Err);
  console.columns = platform::TerminalColumns(StandardStream::Err);
  // `ask`, `chat` and `serve` take the stop requests before they start
  // anything: `ask` and `chat` then end in order (the application context is
  // cancelled, child process groups are killed and unfinished temporary
  // files removed), `serve` stops serving.
  auto app = Context::background();
  return cli::Run(
      static_cast<int>(arg_ptrs.size()), arg_ptrs.data(), std::cin, std::cout, std::cerr, app,
      [&app] { platform::InstallProgramEnd(app); }, console);
}

}  // namespace

int main(int argc, char** argv) {
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  if (argc < 2) {
    if (auto st = quorrin::host::RunAppWindow(started); !st) {
      std::fprintf(stderr, "error: %s\n", st.error().what());
      status = 1;
    }
  } else {
    status = runCommandLine(argc, argv);
  }
  // However the window or the server was closed, no child process outlives
  // the program.
  quorrin::platform::ReleaseChildrenAndFiles();
  return status;
}
