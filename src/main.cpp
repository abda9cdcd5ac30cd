// Program entry: with arguments the command-line face, without them the
// desktop window.
#include <cstdio>
#include <iostream>

#include "cli/cli.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, so every thread leaves the signals to the
  // watcher.
  auto app = quorrin::Context::background();
  quorrin::platform::InstallProgramEnd(app);
  if (argc < 2) {
    std::fprintf(stderr, "error: the desktop window is not available in this build; run \"quorrin --help\" for the command line\n");
    return 1;
  }
  return quorrin::cli::Run(argc, argv, std::cin, std::cout, std::cerr, app);
}
