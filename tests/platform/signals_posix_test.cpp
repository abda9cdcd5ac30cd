// The orderly end on SIGINT, SIGTERM and SIGHUP, seen from outside: a real
// program is signalled while a child group runs and an atomic write is
// under way; and the handlers that take the requests instead.
#include "platform/signals.hpp"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/process_group.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::platform {
namespace {

namespace fs = std::filesystem;

// The helper prints "child <pgid>", then "writing", which means its atomic write has made its
// temporary file and is paused before the rename. Each signal must then kill the child group,
// remove that file, leave the target untouched and end the helper with the conventional status.
TEST(ProgramEnd, SignalKillsChildGroupsRemovesTemporaryFilesAndExitsConventionally) {
  // reap_group later collects the members of the child group after the helper has gone, and that
  // depends on this succeeding first.
  ASSERT_TRUE(test::adopt_orphans());
  const char* bin = std::getenv("QUORRIN_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  struct Case {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    test::TempDir dir("quorrin-end-");
    const std::string target = dir.file("big.txt");
    test::write_text(target, "the old content\n");

    ProcessOptions o;
    o.program = std::string(bin) + "/tests/platform/program_end_helper";
    o.args = {target};
    o.output = OutputMode::Separate;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().text();
    auto child = (*p)->ReadLine(Stream::Stdout);
    ASSERT_TRUE(child && *child) << "no child reported";
    ASSERT_THAT(**child, ::testing::StartsWith("child "));
    // Position 6 is just past "child ", so "child 4321" gives 4321.
    const int pgid = std::stoi(child->value().substr(6));
    auto writing = (*p)->ReadLine(Stream::Stdout);
    ASSERT_TRUE(writing && *writing && **writing == "writing");
    size_t temps = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Names containing ".tmp" are counted: exactly one means the write under way has its
      // temporary file.
      temps += e.path().filename().string().find(".tmp") != std::string::npos;
    }
    ASSERT_EQ(temps, 1u) << "the write under way has its temporary file";

    ASSERT_EQ(::kill((*p)->pid(), c.sig), 0);
    auto st = (*p)->Wait(nullptr);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.status) << strsignal(c.sig);
    // "canceled" is printed by the helper's on_done hook. It is read after Wait because the line
    // stays in the pipe once the helper has ended.
    auto canceled = (*p)->ReadLine(Stream::Stdout);
    EXPECT_TRUE(canceled && *canceled && **canceled == "canceled") << "the application context was not cancelled";

    // reap_group returns the signal each group member died of: sh and its two sleeps make three,
    // and each must be SIGKILL.
    std::vector<int> deaths = test::reap_group(pgid);
    EXPECT_EQ(deaths.size(), 3u) << "sh and its two sleeps";
    for (int d : deaths) EXPECT_EQ(d, SIGKILL) << "a member of the child group outlived the program";

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // Only the target remains, so the temporary file was removed.
    EXPECT_THAT(left, ::testing::ElementsAre("big.txt")) << strsignal(c.sig);
    // The rename never happened, so the old content is intact.
    EXPECT_EQ(test::read_text(target), "the old content\n");
  }
}

// Runs program_end_helper in one mode and reads its standard output up to "ready". Earlier lines
// are kept in before_ready for the test to check.
struct Helper {
  std::unique_ptr<Process> proc;
  std::vector<std::string> before_ready;

  explicit Helper(const std::string& mode) {
    ProcessOptions o;
    o.program = std::string(std::getenv("QUORRIN_BINARY_DIR")) + "/tests/platform/program_end_helper";
    o.args = {mode};
    o.output = OutputMode::Separate;
    auto p = Process::Start(o);
    EXPECT_TRUE(p) << p.error().text();
    if (!p) return;
    proc = std::move(*p);
    // "<end>" also stops the loop, so a helper that dies before "ready" cannot leave the
    // constructor reading forever.
    for (std::string l = line(); l != "ready" && l != "<end>"; l = line()) before_ready.push_back(l);
  }
  std::string line() {
    auto l = proc->ReadLine(Stream::Stdout);
    // Both a read error and end of output read as "<end>", so tests compare strings only.
    return l && *l ? **l : "<end>";
  }
  // ASSERT_EQ here returns only from signal(), not from the calling test.
  void signal(int sig) { ASSERT_EQ(::kill(proc->pid(), sig), 0); }
  int status() {
    // The wait is bounded at 60 seconds; -1 stands for a failed or timed-out wait.
    auto st = proc->Wait(Context::background()->with_timeout(std::chrono::seconds(60)));
    return st ? st->code : -1;
  }
};

TEST(StopRequests, AWaiterTakesTheFirstRequestAndTheNextEndsTheProgram) {
  struct Case {
    int sig;
    std::string taken;
  } cases[] = {{SIGINT, "stop 130"}, {SIGTERM, "stop 143"}, {SIGHUP, "stop 129"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    Helper h("--wait");
    ASSERT_TRUE(h.proc);
    // Taking the requests changes nothing for the processes a library
    // starts (the toolkit's helpers): nothing blocked, so they end on these
    // signals as any program does.
    EXPECT_THAT(h.before_ready, ::testing::ElementsAre("SigBlk:\t0000000000000000"));
    h.signal(c.sig);
    EXPECT_EQ(h.line(), c.taken);
    // The waiter has returned: nobody takes the next request.
    h.signal(SIGTERM);
    EXPECT_EQ(h.line(), "canceled");
    EXPECT_EQ(h.status(), 143);
  }
}

TEST(StopRequests, TheNewestHandlerHearsFirstAndWhatNoneTakesEndsTheProgram) {
  Helper h("--handlers");
  ASSERT_TRUE(h.proc);
  // Two rounds show that a request the outer handler took leaves the program running.
  for (int i = 0; i < 2; ++i) {
    h.signal(SIGINT);
    EXPECT_EQ(h.line(), "inner saw 130");
    EXPECT_EQ(h.line(), "outer took") << "the program goes on after a request that was taken";
  }
  // The outer handler takes only interrupts, so SIGHUP reaches no taker. The program ends with 129
  // after the inner handler has seen it.
  h.signal(SIGHUP);
  EXPECT_EQ(h.line(), "inner saw 129");
  EXPECT_EQ(h.line(), "canceled");
  EXPECT_EQ(h.status(), 129);
}

}  // namespace
}  // namespace quorrin::platform
