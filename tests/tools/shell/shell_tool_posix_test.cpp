// The shell tool against real processes.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/json.hpp"

namespace quorrin::tools::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using ShellTool = testing::ShellToolWorkspace;

TEST_F(ShellTool, DescriptionSchemaAndRuntime) {
  Tool t = MakeShellTool(policy);
  EXPECT_EQ(t.Name, "shell");
  ShellRuntime rt = detectShell();
  EXPECT_EQ(rt.Name, "bash");  // bash is on PATH here
  EXPECT_EQ(rt.Args, std::vector<std::string>{"-c"});
  EXPECT_FALSE(rt.LegacyPowerShell);
  EXPECT_EQ(t.Description,
            "Run a shell command and return its output. Input is JSON: {\"command\":\"echo hello\"}. " + rt.Hint +
                " Starts in the workspace directory, but may reference any path. Use this to launch programs, "
                "query the system, or run build and test commands. For something that does not exit on its own "
                "(a GUI app, a server), start it detached so this call returns. Unavailable in read-only mode.");
  EXPECT_EQ(dump_json(t.Schema),
            R"({"type":"object","properties":{"command":{"type":"string","description":"The command line to run."}},"required":["command"]})");
}

TEST_F(ShellTool, BareJsonAndBrokenJsonInputsRun) {
  EXPECT_EQ(run("echo hi").output, "hi\n");
  EXPECT_EQ(run(R"({"command":"pwd"})").output, dir + "\n");
  EXPECT_EQ(run(R"({"cmd":"echo salvaged"})").output, "salvaged\n");
  auto r = run(R"({"command": "printf '%s\n' "quoted name.txt""})");
  EXPECT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.output, "quoted name.txt\n");
  EXPECT_EQ(run(R"({"command":"cmd /c echo stripped"})").output, "stripped\n");
}

TEST_F(ShellTool, ExitCodesCarryTheOutputTail) {
  auto r = cmd("printf 'a\\nb\\n'; exit 2");
  EXPECT_EQ(r.output, "a\nb\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "[exit code: 2]\na\nb");

  r = cmd("for i in $(seq 1 40); do echo line$i; done; exit 1");
  ASSERT_TRUE(r.error);
  std::string want = "[exit code: 1]";
  for (int i = 26; i <= 40; ++i) want += "\nline" + std::to_string(i);
  EXPECT_EQ(r.error->text(), want);

  // A death by signal: the first line is the exit note alone, as callers
  // match it; the signal follows on its own line, then the output's tail.
  r = cmd("kill -9 $$");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "[exit code: -1]\nsignal: killed");
  EXPECT_EQ(r.output, "");
  r = cmd("echo last words; kill -TERM $$");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "[exit code: -1]\nsignal: terminated\nlast words");

  r = cmd("exit 0");
  EXPECT_FALSE(r.error);
}

TEST_F(ShellTool, StdoutAndStderrAreMergedInWriteOrder) {
  auto r = cmd("echo 1; echo 2 >&2; echo 3; echo 4 >&2; printf 5");
  EXPECT_EQ(r.output, "1\n2\n3\n4\n5");
}

TEST_F(ShellTool, NoOutput) {
  EXPECT_EQ(cmd("true").output, "(no output)");
  EXPECT_EQ(cmd("printf '  \\n\\t'").output, "(no output)");
  EXPECT_FALSE(cmd("true").error);
}

TEST_F(ShellTool, OutputIsCappedAtQuarterMebibyteWhileTheCommandFinishes) {
  // 300 KiB then a marker file: the command must run to its end even though
  // most of its output is dropped.
  auto r = cmd("head -c 307200 /dev/zero | tr '\\0' x; echo done > finished");
  EXPECT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.output.size(), 262144u);
  EXPECT_EQ(r.output.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(read("finished"), "done\n");
}

TEST_F(ShellTool, CappedUtf8OutputStaysReadable) {
  // 262144 is not a multiple of 3: the cap splits a character.
  auto r = cmd("for i in $(seq 1 1200); do printf '中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文'; done");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output.size(), 262143u);
  EXPECT_EQ(r.output.substr(0, 6), "中文");
  EXPECT_EQ(r.output.substr(r.output.size() - 3), "中");
}

TEST_F(ShellTool, CancelEndsTheCommandAndItsBackgroundChildren) {
  auto ctx = Context::background()->child();
  std::thread canceller([&] {
    // Cancel once the background child has announced itself.
    for (int i = 0; i < 500 && read("bg.pid").empty(); ++i) std::this_thread::sleep_for(10ms);
    ctx->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // "started" is printed before the pid is written, so it is in the
  // output whenever the cancel comes.
  auto r = cmd("sleep 100 & echo started; echo $! > bg.pid; sleep 100", ctx);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(ErrCanceled));
  EXPECT_EQ(r.error->text(), "context canceled\nstarted");
  EXPECT_EQ(r.output, "started\n");
  EXPECT_LT(took, 30s);  // not the 100 s of the sleeps
  int bg = std::stoi(read("bg.pid"));
  EXPECT_TRUE(testing::gone(bg)) << "background child " << bg << " survived";
}

TEST_F(ShellTool, CancelSleepReturnsPromptly) {
  auto ctx = Context::background()->with_timeout(300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = run("sleep 100", ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(is_cancellation(*r.error));
  EXPECT_EQ(r.output, "");
}

TEST_F(ShellTool, BackgroundJobDoesNotHoldTheCallOpen) {
  // The job keeps the output pipe; the call returns after the shell exits
  // and a short grace, and the job keeps running.
  auto start = std::chrono::steady_clock::now();
  auto r = cmd("sleep 60 & echo $! > bg.pid; echo early");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "early\n");
  int bg = std::stoi(read("bg.pid"));
  EXPECT_TRUE(testing::alive(bg));
  ::kill(bg, SIGKILL);
}

TEST_F(ShellTool, RefusalsAndStartFailures) {
  policy->Set(kReadOnly, "ask");
  auto r = cmd("echo no");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(ErrSandboxDenied));
  EXPECT_EQ(r.error->text(), "沙箱策略拒绝：当前权限预设不允许执行命令");
  policy->Set(kWorkspaceWrite, "ask");

  r = run("   ");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "command must be a non-empty string");

  policy->SetWorkspace(dir + "/missing");
  r = cmd("echo x");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "chdir " + dir + "/missing: no such file or directory");
  EXPECT_EQ(r.output, "");
}

TEST_F(ShellTool, LegacyEncodingsAreDecoded) {
  EXPECT_EQ(cmd(R"(printf '\326\320\316\304\262\342\312\324\n')").output, "中文测试\n");  // GBK
  EXPECT_EQ(cmd(R"(printf '\244\100\255\323\264\372\270\325')").output, "一個測試");     // Big5
  EXPECT_EQ(cmd(R"(printf 'bad \377 byte')").output, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(cmd("echo 中文 ✓").output, "中文 ✓\n");
}

}  // namespace
}  // namespace quorrin::tools::shell
