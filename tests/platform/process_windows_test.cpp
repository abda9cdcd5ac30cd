// Windows child processes: command lines that reach the child as given
// (batch files included), pipes, exit codes, whole trees ended through the
// job, and PATHEXT lookup. The child is child_helper_windows.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/platform_only.hpp"
#include "support/temp_dir.hpp"
#include "util/context.hpp"
#include "util/files.hpp"

namespace quorrin::platform {
namespace {

// The helper program's path comes from the build through this macro; every test below except the
// batch-file ones and the missing-program case runs it, with the first argument choosing what it
// does.
const char* const kHelper = QUORRIN_CHILD_HELPER;

// Everything a child writes to its merged output, and how it ended.
struct Ran {
  std::string out;
  ExitStatus status;
};

// Starts the program, reads its standard output until a read fails or returns 0 (end of stream),
// and only then waits. Draining first keeps the child from blocking on a full pipe while the test
// waits. If the start fails, the failure is recorded and an empty Ran with a default status comes
// back.
Ran run(const ProcessOptions& opts) {
  auto p = Process::Start(opts);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  if (!p) return {};
  Ran r;
  char buf[4096];
  for (;;) {
    auto n = (*p)->Read(Stream::Stdout, buf, sizeof buf);
    // A failed read (!n) and end of output (0 bytes) both end the loop; what was read so far is
    // kept.
    if (!n || *n == 0) break;
    r.out.append(buf, *n);
  }
  auto st = (*p)->Wait(nullptr);
  EXPECT_TRUE(st);
  if (st) r.status = *st;
  return r;
}

ProcessOptions helper(std::vector<std::string> args) {
  ProcessOptions o;
  o.program = kHelper;
  o.args = std::move(args);
  return o;
}

// The text the helper's "args" mode is expected to print: each argument between brackets on its
// own CRLF-ended line. For {"a", ""} that is "[a]\r\n[]\r\n".
std::string bracketed(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]\r\n";
  return s;
}

TEST(WindowsProcess, ArgumentsReachTheChildAsGiven) {
  // Each entry tests one Windows command-line quoting rule. An empty argument must still be quoted
  // to exist. Backslashes only escape when they precede a quote, so a trailing backslash must not
  // swallow the closing quote. & and | must stay text, non-ASCII must survive the conversion, and
  // %PATH% must not be expanded.
  std::vector<std::string> args = {"plain", "two words", "", "quote\"inside", "trailing\\",
                                   "C:\\dir with space\\", "back\\\\\"slash", "a&b|c", "中文 ✓", "%PATH%"};
  // "args" selects the helper's echo-arguments mode and is not itself printed, so the expectation
  // uses args alone.
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  Ran r = run(helper(all));
  EXPECT_EQ(r.out, bracketed(args));
  EXPECT_TRUE(r.status.success());
}

// A batch file's arguments pass through the command interpreter's parser:
// none of them may start another command. (%1 is the argument as the
// script got it, quotes included.)
TEST(WindowsProcess, BatchFileArgumentsStayArguments) {
  test::TempDir dir;
  // %1 and %2 are what the command interpreter hands the script, so the quotes added around each
  // argument appear in the output.
  const std::string script = dir.write("show.cmd", "@echo off\r\necho [%1]\r\necho [%2]\r\n");
  ProcessOptions o;
  o.program = script;
  o.args = {"a & echo INJECTED", "x|y>(z)"};
  Ran r = run(o);
  EXPECT_EQ(r.out, "[\"a & echo INJECTED\"]\r\n[\"x|y>(z)\"]\r\n");
  EXPECT_TRUE(r.status.success()) << r.status.String();

  // A line break cannot be carried safely through the interpreter's parser, so Start must refuse
  // it and name the reason in its error instead of running the script.
  o.args = {"line\nbreak"};
  auto refused = Process::Start(o);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("line break"), std::string::npos) << refused.error().text();
}

TEST(WindowsProcess, BatchFileArgumentsExpandNoVariable) {
  QUORRIN_NOT_UNDER_WINE("Wine's command interpreter does not expand %cd:~,% to nothing as Windows' does");
  test::TempDir dir;
  ProcessOptions o;
  o.program = dir.write("show.cmd", "@echo off\r\necho [%1]\r\n");
  // Both the lone % and %PATH% must reach the script as literal text.
  o.args = {"50% of %PATH%"};
  EXPECT_EQ(run(o).out, "[\"50% of %PATH%\"]\r\n");
}

TEST(WindowsProcess, PipesStreamsAndExitCodes) {
  // In "echo" mode the helper copies each input line to standard output with "out:" and to
  // standard error with "err:", as the expectations below show.
  ProcessOptions o = helper({"echo"});
  o.stdin_mode = StdinMode::Pipe;
  o.output = OutputMode::Separate;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().text();
  // Closing standard input after the write gives the child end of input, so it finishes its loop
  // and exits.
  ASSERT_TRUE((*p)->WriteStdin("one\ntwo\n"));
  (*p)->CloseStdin();
  std::vector<std::string> out, err;
  // Standard error is read on its own thread: if one thread read stdout to the end while the child
  // filled the stderr pipe, both sides would block.
  std::thread errs([&] {
    while (auto l = (*p)->ReadLine(Stream::Stderr)) {
      if (!*l) break;
      err.push_back(**l);
    }
  });
  while (auto l = (*p)->ReadLine(Stream::Stdout)) {
    if (!*l) break;
    out.push_back(**l);
  }
  errs.join();
  // ReadLine splits on "\n" only, so each line keeps the "\r" of the child's CRLF ending.
  EXPECT_EQ(out, (std::vector<std::string>{"out:one\r", "out:two\r"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err:one\r", "err:two\r"}));
  auto st = (*p)->Wait(nullptr);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());

  Ran seven = run(helper({"exit", "7"}));
  EXPECT_EQ(seven.status.code, 7);
  EXPECT_EQ(seven.status.String(), "exit status 7");
  EXPECT_EQ(ExitError(seven.status).text(), "exit status 7");

  ProcessOptions none;
  none.program = "quorrin-no-such-program";
  auto missing = Process::Start(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "exec: \"quorrin-no-such-program\": executable file not found in %PATH%");
}

// If the process cannot be opened, the pid no longer names a live process, which counts as gone.
// Otherwise it waits up to 10 seconds for the process to end.
bool processGone(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  bool gone = ::WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
}

// Cancelling the wait ends the child and what it started: the job holds
// the whole tree.
TEST(WindowsProcess, CancelEndsTheWholeTree) {
  test::TempDir dir;
  // The helper's "tree" mode writes its grandchild's pid here.
  const std::string pid_file = dir.file("grandchild.pid");
  auto p = Process::Start(helper({"tree", pid_file}));
  ASSERT_TRUE(p) << p.error().text();
  // The helper prints "ready" only after the pid file is written, so reading that line first makes
  // the file read below see a whole pid.
  auto ready = (*p)->ReadLine(Stream::Stdout);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(**ready, "ready\r");
  auto text = read_file(pid_file);
  ASSERT_TRUE(text) << text.error().text();
  const DWORD grandchild = static_cast<DWORD>(std::stoul(*text));

  auto ctx = Context::background();
  // The cancel lands about 100 ms into Wait, while the tree is still running.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx->cancel();
  });
  auto st = (*p)->Wait(ctx);
  canceller.join();
  // A cancelled Wait gives an ErrCanceled error, not an exit status, yet the grandchild must still
  // be ended.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrCanceled));
  EXPECT_TRUE(processGone(grandchild));

  // Kill, then the status a killed tree reports.
  auto q = Process::Start(helper({"sleep"}));
  ASSERT_TRUE(q);
  ASSERT_TRUE((*q)->Kill());
  auto killed = (*q)->Wait(nullptr);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited());
  EXPECT_EQ(killed->String(), "signal: killed");
}

// The "sleep" helper writes nothing, so Read blocks until StopReading wakes it. The read then
// reports 0 bytes as end of output, while the child keeps running, as the empty TryWait shows.
TEST(WindowsProcess, StopReadingWakesABlockedReader) {
  auto p = Process::Start(helper({"sleep"}));
  ASSERT_TRUE(p) << p.error().text();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*p)->StopReading();
  });
  char buf[16];
  auto n = (*p)->Read(Stream::Stdout, buf, sizeof buf);
  stopper.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE((*p)->TryWait().has_value());
}

// Variable names are the same whatever their case: an extra variable
// replaces the inherited one instead of giving the child two.
TEST(WindowsProcess, ExtraVariablesReplaceInheritedOnesWhateverTheirCase) {
  ::_putenv_s("QUORRIN_CASE_TEST", "inherited");
  ProcessOptions o = helper({"env", "QUORRIN_CASE_TEST"});
  o.extra_env = {{"Quorrin_Case_Test", "given"}};
  // The helper's "env" mode prints the variable named by its argument. The differently cased extra
  // name wins over the inherited one.
  EXPECT_EQ(run(o).out, "given\r\n");
  o.extra_env.clear();
  EXPECT_EQ(run(o).out, "inherited\r\n");
  ::_putenv_s("QUORRIN_CASE_TEST", "");
}

TEST(WindowsProcess, LookPathTriesTheExtensionsOfPathext) {
  test::TempDir dir;
  dir.write("tool.cmd", "@echo off\r\n");
  dir.write("notes.txt", "");
  // PATH is saved so it can be put back, and is put back before any ASSERT can return early and
  // leave it changed for later tests.
  const char* old = std::getenv("PATH");
  std::string saved = old != nullptr ? old : "";
  ::_putenv_s("PATH", ("relative;" + dir.path()).c_str());
  auto found = LookPath("tool");
  auto explicit_ext = LookPath("TOOL.CMD");
  // notes.txt exists, but "notes" resolves only through extensions listed in PATHEXT, and .txt is
  // expected not to be one.
  auto not_executable = LookPath("notes");
  ::_putenv_s("PATH", saved.c_str());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(std::filesystem::path(*found), std::filesystem::path(dir.path()) / "tool.cmd");
  ASSERT_TRUE(explicit_ext) << explicit_ext.error().text();
  EXPECT_FALSE(not_executable);
}

}  // namespace
}  // namespace quorrin::platform
