// The built binary as the command line's tests start it: the three
// endpoint variables blank unless given, standard input a pipe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/built_program.hpp"

namespace quorrin::cli::testing {

using Outcome = test::RunOutcome;

class Cli : public test::BuiltProgramTest {
 protected:
  Cli() : BuiltProgramTest("quorrin-cli-") {}

  // Starts the binary with the three variables blank unless given; with a
  // `shell` line, through /bin/sh -c, the binary and its arguments being
  // "$0" "$@" there (for redirections; POSIX only).
  std::unique_ptr<platform::Process> start(const std::vector<std::string>& args, const Env& env = {},
                                           const std::string& shell = "") {
    platform::ProcessOptions o = options(args, env);
    if (!shell.empty()) {
      o.program = "/bin/sh";
      o.args = {"-c", shell, binary};
      o.args.insert(o.args.end(), args.begin(), args.end());
    }
    auto p = platform::Process::Start(o);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    if (!p) return nullptr;
    return std::move(*p);
  }

  Outcome run(const std::vector<std::string>& args, const Env& env = {}, const std::string& input = "",
              const std::string& shell = "") {
    auto proc = start(args, env, shell);
    if (!proc) return {};
    return test::run_to_end(*proc, input);
  }
};

}  // namespace quorrin::cli::testing
