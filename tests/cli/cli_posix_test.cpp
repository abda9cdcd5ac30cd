// The command line and POSIX signals: a signal that ends the program ends
// the whole process tree of the tool it was running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"
#include "support/process_group.hpp"
#include "util/json.hpp"

namespace quorrin::cli {
namespace {

using test::FakeReply;
using testing::Cli;

TEST_F(Cli, ASignalEndsTheToolsWholeProcessTree) {
  // The shell call leaves two sleeps behind it and reports its group (its
  // own pid) through a FIFO once they run; then the user interrupts.
  ASSERT_TRUE(test::adopt_orphans());
  struct Case {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    const std::string fifo = (root / ("group-" + std::to_string(c.sig))).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string command = "sleep 31 & sleep 32 & echo $$ > " + fifo + "; wait; echo done";
    server.enqueue(FakeReply::tool_calls({{"call_1", "shell", Json{{"command", command}}.dump()}}));
    auto proc = start({"ask", "run", "it"}, endpoint());
    ASSERT_TRUE(proc);
    proc->CloseStdin();  // piped input would be read as an attachment first

    const int pgid = test::read_number_from_fifo(fifo, 120000);
    ASSERT_GT(pgid, 1) << "the shell call never started";

    ASSERT_EQ(::kill(proc->pid(), c.sig), 0);
    auto st = proc->Wait(nullptr);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.status) << strsignal(c.sig);
    EXPECT_THAT(test::wait_group_gone(pgid), ::testing::IsEmpty()) << "a process of the tool outlived quorrin";
    std::vector<int> deaths = test::reap_group(pgid);
    // What is left to us: the sleeps (unless bash reaped one before its own
    // kill landed) and bash (unless quorrin reaped it before exiting).
    EXPECT_GE(deaths.size(), 1u);
    EXPECT_LE(deaths.size(), 3u) << "bash and its two sleeps";
    for (int d : deaths) EXPECT_EQ(d, SIGKILL) << strsignal(c.sig) << ": a process of the tool outlived quorrin";
  }
}

}  // namespace
}  // namespace quorrin::cli
