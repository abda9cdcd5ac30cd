// A program for the tests of the orderly end: it installs the signal
// handling, starts a child group that would run for minutes, starts an
// atomic write that stops just before its rename (so its temporary file
// exists), reports each step on standard output and waits to be signalled.
//
//   program_end_helper <file to write>
// prints "child <pgid>", "writing" and, when the signal cancels the
// application context, "canceled".
//
//   program_end_helper --wait
// starts a child the way a library would (posix_spawn, nothing reset),
// which prints its blocked signals ("SigBlk:\t<mask>"), then prints "ready",
// then "stop <status>" for the first stop request once its waiter is gone,
// then waits for the next one, which nobody takes.
//
//   program_end_helper --handlers
// prints "ready"; an older handler takes Ctrl-C ("outer took") and a newer
// one sees every request first and takes none ("inner saw <status>").
#include <spawn.h>
#include <sys/wait.h>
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

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int main(int argc, char** argv) {
  using namespace quorrin;
  if (argc != 2) return 2;
  auto app = Context::background();
  platform::InstallProgramEnd(app);
  app->on_done([] { say("canceled"); });

  if (std::string(argv[1]) == "--wait") {
    pid_t pid = 0;
    char grep[] = "grep", pattern[] = "^SigBlk", file[] = "/proc/self/status";
    char* args[] = {grep, pattern, file, nullptr};
    if (::posix_spawnp(&pid, "grep", nullptr, nullptr, args, environ) != 0) return 5;
    int st = 0;
    ::waitpid(pid, &st, 0);
    platform::StopRequest got;
    {
      platform::StopWaiter waiter;
      say("ready");
      got = waiter.Wait();
    }
    say("stop " + std::to_string(platform::StopStatus(got)));
    sleepForever();
  }
  if (std::string(argv[1]) == "--handlers") {
    platform::StopHandler outer([](platform::StopRequest r) {
      if (r != platform::StopRequest::Interrupt) return false;
      say("outer took");
      return true;
    });
    platform::StopHandler inner([](platform::StopRequest r) {
      say("inner saw " + std::to_string(platform::StopStatus(r)));
      return false;
    });
    say("ready");
    sleepForever();
  }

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
      sleepForever();
    }
    return std::nullopt;
  });
  std::string path = argv[1];
  std::thread([path] { (void)write_file_atomic(path, std::string(1 << 20, 'x')); }).detach();
  sleepForever();
}
