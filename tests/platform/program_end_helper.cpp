// A program for the tests of the orderly end: it installs the signal
// handling, starts a child group that would run for minutes, starts an
// atomic write that stops just before its rename (so its temporary file
// exists), reports each step on standard output and waits to be signalled.
//
//   program_end_helper <file to write>
// prints "child <pgid>", "writing" and, when the signal cancels the
// application context, "canceled".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "util/files.hpp"

namespace {

void say(const std::string& line) {
  std::string l = line + "\n";
  (void)!::write(1, l.data(), l.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorrin;
  if (argc != 2) return 2;
  auto app = Context::background();
  platform::InstallProgramEnd(app);
  app->on_done([] { say("canceled"); });

  platform::ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "sleep 300 & sleep 300 & echo started; wait"};
  o.output = platform::OutputMode::Merged;
  auto child = platform::Process::Start(o);
  if (!child) return 3;
  auto started = (*child)->ReadLine(platform::Stream::Stdout);  // both sleeps exist
  if (!started || !*started) return 4;
  say("child " + std::to_string((*child)->pid()));

  set_atomic_write_fault_for_test([](const char* step) -> std::optional<Error> {
    if (std::string(step) == "rename") {
      say("writing");
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return std::nullopt;
  });
  std::string path = argv[1];
  std::thread([path] { (void)write_file_atomic(path, std::string(1 << 20, 'x')); }).detach();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
