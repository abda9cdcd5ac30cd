// The orderly end on SIGINT, SIGTERM and SIGHUP, seen from outside: a real
// program is signalled while a child group runs and an atomic write is
// under way.
#include "platform/signals.hpp"

#include <signal.h>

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

// Each signal must kill the helper's child group, remove the paused atomic write's temporary file,
// keep the target's old content and end the helper with 128 plus the signal number.
TEST(ProgramEnd, SignalKillsChildGroupsRemovesTemporaryFilesAndExitsConventionally) {
  // The later reap_group collects group members whose parent has already ended, and that depends
  // on this succeeding first.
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
    // The helper's first line is "child <pgid>"; position 6 is just past "child ".
    const int pgid = std::stoi(child->value().substr(6));
    auto writing = (*p)->ReadLine(Stream::Stdout);
    ASSERT_TRUE(writing && *writing && **writing == "writing");
    size_t temps = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Exactly one ".tmp" name shows the write stopped before its rename.
      temps += e.path().filename().string().find(".tmp") != std::string::npos;
    }
    ASSERT_EQ(temps, 1u) << "the write under way has its temporary file";

    ASSERT_EQ(::kill((*p)->pid(), c.sig), 0);
    auto st = (*p)->Wait(nullptr);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.status) << strsignal(c.sig);
    // The on_done line is still in the pipe after the helper has ended, so reading it after Wait
    // works.
    auto canceled = (*p)->ReadLine(Stream::Stdout);
    EXPECT_TRUE(canceled && *canceled && **canceled == "canceled") << "the application context was not cancelled";

    // sh and its two sleeps give three deaths, each by SIGKILL.
    std::vector<int> deaths = test::reap_group(pgid);
    EXPECT_EQ(deaths.size(), 3u) << "sh and its two sleeps";
    for (int d : deaths) EXPECT_EQ(d, SIGKILL) << "a member of the child group outlived the program";

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // Only big.txt is left: the temporary file went and the rename never came.
    EXPECT_THAT(left, ::testing::ElementsAre("big.txt")) << strsignal(c.sig);
    EXPECT_EQ(test::read_text(target), "the old content\n");
  }
}

}  // namespace
}  // namespace quorrin::platform
