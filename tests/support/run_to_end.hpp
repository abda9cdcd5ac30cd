// Runs a started program to its end: both output streams drained on
// threads of their own (so neither pipe can fill and stall the program),
// `input` written and standard input closed, then a wait of at most a
// minute. The code stays -1 when the program did not end in time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "util/context.hpp"

namespace quorrin::test {

struct RunOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline RunOutcome run_to_end(platform::Process& proc, const std::string& input = "") {
  RunOutcome r;
  auto drain = [&proc](platform::Stream s, std::string& into) {
    char buf[4096];
    for (;;) {
      auto n = proc.Read(s, buf, sizeof buf);
      if (!n || *n == 0) return;
      into.append(buf, *n);
    }
  };
  std::thread t1(drain, platform::Stream::Stdout, std::ref(r.out));
  std::thread t2(drain, platform::Stream::Stderr, std::ref(r.err));
  if (!input.empty()) (void)proc.WriteStdin(input);
  proc.CloseStdin();
  auto st = proc.Wait(Context::background()->with_timeout(std::chrono::seconds(60)));
  t1.join();
  t2.join();
  if (st) r.code = st->code;
  return r;
}

}  // namespace quorrin::test
