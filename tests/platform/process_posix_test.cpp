/*
 * Runs real POSIX programs (sh, cat, sleep, true) through Process and checks what comes back: exit
 * statuses and their text, output in merged or separate pipes, lines piped through stdin, error
 * messages when a start fails, and the environment, directory and descriptors each child starts
 * with. A shared helper starts a script, reads its merged output to the end and only then waits,
 * so that each test sees both the output and the status. Process-group checks count group members
 * by reading /proc, so they need a Linux /proc. Children are killed through their whole group,
 * whether on a deadline or when the Process is destroyed.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads until Read fails or returns 0 bytes, which is end of stream; a failed read ends the loop
// without a report, so the result is whatever arrived before it.
std::string read_all(Process& p, Stream s = Stream::Stdout) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = p.Read(s, buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

struct Ran {
  std::string out;
  ExitStatus status;
};

// Drains the output before calling Wait, so a child that writes a lot never blocks on a full pipe
// while this thread waits for it to exit.
Ran run_sh(const std::string& script, OutputMode mode = OutputMode::Merged) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  o.output = mode;
  auto p = Process::Start(o);
  EXPECT_TRUE(p) << p.error().text();
  Ran r;
  r.out = read_all(**p);
  auto st = (*p)->Wait(nullptr);
  EXPECT_TRUE(st);
  r.status = *st;
  return r;
}

// Live (non-zombie) processes whose process group is `pgid`.
int live_in_group(int pgid) {
  // Counts processes by reading /proc/<pid>/stat for each entry; entries that are not processes
  // have no readable stat and are skipped.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!f || !std::getline(f, line)) continue;
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' is
    // used; after ") " come the state, the parent pid and the process group.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // Zombies ('Z') and dead entries ('X') have already exited and are only waiting to be reaped,
    // so they do not count as live.
    if (pgrp == pgid && state != 'Z' && state != 'X') ++n;
  }
  return n;
}

// Polls until nothing of the group is alive (bounded); returns the count left.
int settle_group(int pgid) {
  // Polls at most 200 times, 10 ms apart, so it gives up after about two seconds.
  for (int i = 0; i < 200 && live_in_group(pgid) > 0; ++i) std::this_thread::sleep_for(10ms);
  return live_in_group(pgid);
}

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
    int signal;
    const char* text;
  } cases[] = {
      {"exit 0", 0, 0, "exit status 0"},
      {"exit 3", 3, 0, "exit status 3"},
      {"kill -9 $$", -1, SIGKILL, "signal: killed"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
  };
  // A child killed by a signal reports code -1 together with the signal number.
  for (const auto& c : cases) {
    auto r = run_sh(c.script);
    EXPECT_EQ(r.status.code, c.code) << c.script;
    EXPECT_EQ(r.status.signal, c.signal) << c.script;
    EXPECT_EQ(r.status.String(), c.text);
  }
  // AsExitStatus finds the status even through a wrapping error, and returns nullptr for an error
  // that carries none.
  auto e = ExitError(ExitStatus{2, 0});
  auto wrapped = Error::wrap("run", e);
  ASSERT_NE(AsExitStatus(wrapped), nullptr);
  EXPECT_EQ(AsExitStatus(wrapped)->code, 2);
  EXPECT_EQ(AsExitStatus(Error("other")), nullptr);
}

TEST(Process, MergedOutputKeepsWriteOrder) {
  // With merged output both streams share one pipe, so the text comes out in the order it was
  // written.
  auto r = run_sh("echo one; echo two >&2; echo three; echo four >&2");
  EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
}

TEST(Process, SeparateStreams) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "echo out; echo err >&2; echo out2"};
  o.output = OutputMode::Separate;
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  std::string err;
  // Each pipe is read on its own thread, so neither one can fill up while the other read is
  // blocked.
  std::thread t([&] { err = read_all(**p, Stream::Stderr); });
  std::string out = read_all(**p, Stream::Stdout);
  t.join();
  EXPECT_EQ(out, "out\nout2\n");
  EXPECT_EQ(err, "err\n");
}

TEST(Process, StdinPipeAndLines) {
  ProcessOptions o;
  o.program = "cat";
  o.stdin_mode = StdinMode::Pipe;
  o.output = OutputMode::Separate;
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  auto& proc = **p;
  ASSERT_TRUE(proc.WriteStdin("{\"id\":1}\n"));
  // ReadLine returns an error, or else an optional line that is empty at end of stream; the "\n"
  // is stripped.
  auto line = proc.ReadLine(Stream::Stdout);
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "{\"id\":1}");
  ASSERT_TRUE(proc.WriteStdin("a\nb\r\nlast"));
  proc.CloseStdin();
  EXPECT_EQ(*proc.ReadLine(Stream::Stdout).value(), "a");
  // Only "\n" ends a line, so the "\r" stays; "last" has no newline but is still returned, once
  // CloseStdin makes cat see end of input.
  EXPECT_EQ(*proc.ReadLine(Stream::Stdout).value(), "b\r");
  EXPECT_EQ(*proc.ReadLine(Stream::Stdout).value(), "last");
  EXPECT_FALSE(proc.ReadLine(Stream::Stdout).value().has_value());
  EXPECT_TRUE(proc.Wait(nullptr)->success());
  EXPECT_FALSE(proc.WriteStdin("x"));  // closed
}

TEST(Process, WriteToExitedChildFailsWithoutSigpipe) {
  ProcessOptions o;
  o.program = "true";
  o.stdin_mode = StdinMode::Pipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  // The child has exited and been reaped, so no one reads the pipe; the write must fail with
  // "broken pipe" instead of killing this process with SIGPIPE.
  ASSERT_TRUE((*p)->Wait(nullptr));
  std::string big(1 << 20, 'x');
  auto st = (*p)->WriteStdin(big);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), testing::HasSubstr("broken pipe"));
}

TEST(Process, DirectoryAndEnvironment) {
  test::TempDir tmp("proc_test_");
  fs::path dir = tmp.path();
  setenv("QUORRIN_PROC_INHERITED", "yes", 1);
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "pwd; echo $QUORRIN_PROC_INHERITED $QUORRIN_PROC_EXTRA $HOME"};
  o.dir = dir.string();
  // extra_env adds new variables and overrides inherited ones such as HOME, while the inherited
  // QUORRIN_PROC_INHERITED still passes through.
  o.extra_env = {{"QUORRIN_PROC_EXTRA", "extra"}, {"HOME", "/nowhere"}};
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(read_all(**p), dir.string() + "\nyes extra /nowhere\n");
  (*p)->Wait(nullptr);
}

// A variable this process set for a library of its own reaches no child,
// unless a child is given it explicitly.
TEST(Process, VariablesKeptFromChildren) {
  setenv("QUORRIN_PROC_OWN", "ours", 1);
  KeepFromChildren("QUORRIN_PROC_OWN");
  for (auto [given, want] : {std::pair{false, "unset\n"}, std::pair{true, "given\n"}}) {
    ProcessOptions o;
    o.program = "sh";
    // `${VAR-unset}` prints "unset" only when the variable is absent, not when it is empty, so
    // this tells removal apart from emptying.
    o.args = {"-c", "echo ${QUORRIN_PROC_OWN-unset}"};
    if (given) o.extra_env = {{"QUORRIN_PROC_OWN", "given"}};
    auto p = Process::Start(o);
    ASSERT_TRUE(p);
    EXPECT_EQ(read_all(**p), want);
    (*p)->Wait(nullptr);
  }
  EXPECT_STREQ(getenv("QUORRIN_PROC_OWN"), "ours");
}

TEST(Process, StartFailures) {
  ProcessOptions o;
  o.program = "quorrin-no-such-program";
  auto p = Process::Start(o);
  ASSERT_FALSE(p);
  // The four errors cover a bare name missing from PATH, a missing absolute path, a missing
  // directory, and a directory that is really a file.
  EXPECT_EQ(p.error().text(), "exec: \"quorrin-no-such-program\": executable file not found in $PATH");

  o.program = "/nonexistent/prog";
  p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().text(), testing::HasSubstr("no such file or directory"));

  o.program = "true";
  o.dir = "/nonexistent-dir-for-quorrin";
  p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "chdir /nonexistent-dir-for-quorrin: no such file or directory");

  o.dir = "/etc/passwd";
  p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "chdir /etc/passwd: not a directory");
}

// A confined child is started by other means (clone by hand rather than
// posix_spawn); apart from the confinement it must start exactly as any
// other: its own session, the given directory and environment, only the
// standard descriptors, no blocked or ignored signals.
TEST(Process, AConfinedChildStartsAsAnyOther) {
  if (!SandboxSupport().enforced()) GTEST_SKIP() << "the kernel offers no Landlock";
  std::printf("[ sandbox  ] kernel: Landlock ABI %d\n", SandboxSupport().abi);
  test::TempDir tmp("proc_confined_");
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored here so that the probe can show the child does not inherit that
  // disposition; the old action is restored after both probes.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);  // not for the child
  auto probe = [&](bool confined) {
    ProcessOptions o;
    o.program = "/bin/sh";
    // Field 6 of /proc/$$/stat is the session id, so a match with $$ shows the shell leads its own
    // session. The exec makes grep read the status of that same process.
    o.args = {"-c",
              "pwd; echo $QUORRIN_PROBE; test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo own-session; "
              "ls /proc/$$/fd; exec grep -E '^(SigBlk|SigIgn|NoNewPrivs)' /proc/self/status"};
    o.dir = tmp.path();
    o.extra_env = {{"QUORRIN_PROBE", "env-ok"}};
    if (confined) o.confine = WriteConfinement{{tmp.path()}};
    auto p = Process::Start(o);
    EXPECT_TRUE(p) << p.error().text();
    if (!p) return std::string();
    std::string out = read_all(**p);
    auto st = (*p)->Wait(nullptr);
    EXPECT_TRUE(st && st->success()) << out;
    return out;
  };
  std::string plain = probe(false), confined = probe(true);
  ::sigaction(SIGPIPE, &old, nullptr);
  // The shell's descriptors are listed with no pipe of its own: a pipe
  // would show for as long as it takes the shell to close its ends.
  const std::string start = tmp.path() + "\nenv-ok\nown-session\n0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t";
  EXPECT_THAT(plain, testing::StartsWith(start));
  EXPECT_THAT(confined, testing::StartsWith(start));
  // No signal of the standard range is ignored, SIGPIPE included.
  auto ignored = [&](const std::string& out) {
    // Takes the 16 hex digits after "SigIgn:\t"; the mask keeps bits for signals 1 to 31.
    return std::stoull(out.substr(start.size(), 16), nullptr, 16) & 0x7fffffffULL;
  };
  EXPECT_EQ(ignored(plain), 0u) << plain;
  EXPECT_EQ(ignored(confined), 0u) << confined;
  EXPECT_THAT(confined, testing::EndsWith("NoNewPrivs:\t1\n"));

  // Start failures read as those of any other child.
  test::write_text(tmp.file("not-executable"), "#!/bin/sh\n");
  ProcessOptions o;
  // The script is written without execute permission, so the confined start must fail with
  // "permission denied".
  o.program = tmp.file("not-executable");
  o.confine = WriteConfinement{{tmp.path()}};
  auto p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().text(), testing::HasSubstr("permission denied"));
  // Nothing was left behind: no child to reap.
  EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0) << "the failed child was left unreaped";
}

TEST(Process, ChildSeesOnlyStandardDescriptors) {
  // Another child with open pipes exists meanwhile: none of its pipe ends
  // may leak into the second child.
  ProcessOptions other;
  // The sleep child holds stdin and separate output pipes open while the shell is started, and the
  // shell must show only descriptors 0, 1 and 2.
  other.program = "sleep";
  other.args = {"5"};
  other.stdin_mode = StdinMode::Pipe;
  other.output = OutputMode::Separate;
  auto keep = Process::Start(other);
  ASSERT_TRUE(keep);
  auto r = run_sh("ls /proc/$$/fd");
  EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(Process, CancelKillsWholeGroupPromptly) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "sleep 100 & sleep 100 & wait"};
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  // The child's pid also serves as its process group id and its session id.
  int pgid = (*p)->pid();
  EXPECT_EQ(::getpgid(pgid), pgid);
  EXPECT_EQ(::getsid(pgid), pgid);  // no controlling terminal to stop on
  // The pause gives the background sleeps time to start before the group is counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(live_in_group(pgid), 2);
  auto ctx = Context::background()->with_timeout(200ms);
  std::string out;
  std::thread reader([&] { out = read_all(**p); });
  // Wait with a 200 ms deadline fails with ErrDeadlineExceeded and must take the whole group down
  // with the shell.
  auto st = (*p)->Wait(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrDeadlineExceeded));
  reader.join();  // pipe closes because the grandchildren died too
  EXPECT_EQ(settle_group(pgid), 0);
}

TEST(Process, DestroyingAnUnwaitedProcessEndsIt) {
  int pgid;
  {
    ProcessOptions o;
    o.program = "sh";
    o.args = {"-c", "sleep 100"};
    auto p = Process::Start(o);
    ASSERT_TRUE(p);
    // The Process is dropped at the end of this block without any Wait; its group must still die.
    pgid = (*p)->pid();
  }
  EXPECT_EQ(settle_group(pgid), 0);
}

TEST(Process, StopReadingWakesBlockedReader) {
  ProcessOptions o;
  o.program = "sleep";
  o.args = {"100"};
  o.output = OutputMode::Separate;
  auto p = Process::Start(o);
  ASSERT_TRUE(p);
  std::optional<std::string> line = "unset";
  // sleep writes nothing to stderr, so this read blocks until StopReading, which makes ReadLine
  // return an empty optional.
  std::thread t([&] { line = (*p)->ReadLine(Stream::Stderr).value(); });
  std::this_thread::sleep_for(50ms);
  (*p)->StopReading();
  t.join();
  EXPECT_FALSE(line.has_value());
  ASSERT_TRUE((*p)->Kill());
  auto st = (*p)->Wait(nullptr);
  EXPECT_EQ(st->signal, SIGKILL);
  // Kill still succeeds after the child has been killed and reaped.
  EXPECT_TRUE((*p)->Kill());  // after exit: still fine
}

TEST(LookPath, FindsProgramsOnPath) {
  // LookPath returns an absolute path, accepts an absolute path as given, and rejects a directory
  // or an empty name.
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->front(), '/');
  EXPECT_TRUE(LookPath(*sh));
  EXPECT_FALSE(LookPath("/etc"));
  EXPECT_FALSE(LookPath(""));
}

}  // namespace
}  // namespace quorrin::platform
