// The command line at a terminal: the built binary on a pseudo-terminal
// against the loopback fake chat server. What it shows while a turn runs
// goes to standard error; standard output carries only the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/built_program.hpp"
#include "support/process_group.hpp"
#include "support/pty_process.hpp"
#include "util/json.hpp"

namespace quorrin::cli {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::Millis;
using test::PtyOptions;
using test::PtyProcess;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// What a terminal shows once colours and line rewrites are applied: SGR
// sequences dropped, a carriage return plus erase-line starting the line
// over, "\r\n" as one line break.
std::string rendered(const std::string& raw) {
  std::string plain = std::regex_replace(raw, std::regex("\x1b\\[[0-9;]*m"), "");
  std::string shown, line;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain.compare(i, 4, "\r\x1b[K") == 0) {
      line.clear();
      i += 3;
    } else if (plain[i] == '\r') {
      if (i + 1 < plain.size() && plain[i + 1] == '\n') continue;
      line.clear();
    } else if (plain[i] == '\n') {
      shown += line + "\n";
      line.clear();
    } else {
      line += plain[i];
    }
  }
  return shown + line;
}

class Terminal : public test::BuiltProgramTest {
 protected:
  Terminal() : BuiltProgramTest("quorrin-tty-") {}

  void SetUp() override {
    BuiltProgramTest::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(root / "ws" / "a.txt") << "alpha\nbeta\n";
  }

  PtyOptions options(std::vector<std::string> args) {
    PtyOptions o;
    o.program = binary;
    o.args = std::move(args);
    o.dir = (root / "ws").string();
    const char* path = std::getenv("PATH");
    o.env = {{"AGENT_BASE_URL", server.base_url()},
             {"AGENT_API_KEY", "sk-test"},
             {"HOME", (root / "home").string()},
             {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
             {"PATH", path ? path : "/usr/bin:/bin"},
             {"TERM", "xterm-256color"}};
    // A sanitizer build's settings reach the program as they would from a
    // shell.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) o.env[name] = v;
    }
    return o;
  }

  // A turn that reasons, reads a file, runs a command, fails to read a
  // missing file and then answers in three pieces.
  void scriptTurn() {
    server.enqueue(FakeReply::stream()
                       .reasoning("The user wants a summary. I will read the file first.", 4)
                       .tool_call("c1", "read", R"({"file_path":"a.txt"})")
                       .finish("tool_calls"));
    server.enqueue(FakeReply::tool_calls({{"c2", "shell", R"({"command":"wc -l a.txt"})"}}));
    server.enqueue(FakeReply::tool_calls({{"c3", "read", R"({"file_path":"missing.txt"})"}}));
    server.enqueue(FakeReply::text("a.txt has two lines: alpha and beta.", 3));
  }

};

TEST_F(Terminal, AskReportsEachStepAndStreamsTheAnswer) {
  scriptTurn();
  PtyProcess p(options({"ask", "summarise", "a.txt"}));
  ASSERT_TRUE(p.started());
  ASSERT_EQ(p.wait(), 0) << p.screen();
  std::string shown = rendered(p.screen());
  EXPECT_THAT(shown, ContainsRegex("(^|\n)read a\\.txt · [0-9]+ ms\n"));
  EXPECT_THAT(shown, ContainsRegex("\nshell wc -l a\\.txt · [0-9.]+ m?s\n"));
  EXPECT_THAT(shown, ContainsRegex("\nread missing\\.txt · [0-9]+ ms · failed: [^\n]*missing\\.txt"));
  EXPECT_THAT(shown, HasSubstr("\na.txt has two lines: alpha and beta.\n"));
  // The steps come in order, before the answer; the reasoning was shown
  // dimmed and is gone from the final screen.
  EXPECT_LT(shown.find("read a.txt"), shown.find("shell wc"));
  EXPECT_LT(shown.find("read missing"), shown.find("a.txt has two"));
  EXPECT_THAT(p.screen(), HasSubstr("\x1b[2mthinking: The user wants a summary."));
  EXPECT_THAT(shown, Not(HasSubstr("thinking:")));
  // The step notes of the reply text are not repeated on a terminal.
  EXPECT_THAT(shown, Not(HasSubstr("已调用工具")));
}

TEST_F(Terminal, TheAnswerShowsWhileItIsStillArriving) {
  server.enqueue(FakeReply::stream().delta("first half, ").delay(Millis(30000)).delta("second half").finish());
  PtyProcess p(options({"ask", "hi"}));
  ASSERT_TRUE(p.waitFor("first half, ")) << p.screen();
  EXPECT_THAT(p.screen(), Not(HasSubstr("second half")));
  server.stop();  // ends the reply early: the turn fails
  EXPECT_EQ(p.wait(), 1);
  EXPECT_THAT(rendered(p.screen()), ContainsRegex("first half, \nerror: "));
}

TEST_F(Terminal, StandardOutputHoldsExactlyTheAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    bool err_to_pipe;
    bool steps;  // step lines expected on standard error
    bool color;
  } cases[] = {
      {"stderr on the terminal", {}, {}, false, true, true},
      {"NO_COLOR", {}, {{"NO_COLOR", "1"}}, false, true, false},
      {"--quiet", {"--quiet"}, {}, false, false, false},
      {"stderr piped", {}, {}, true, false, false},
      {"stderr piped, --verbose", {"--verbose"}, {}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptTurn();
    std::vector<std::string> args = {"ask", "summarise", "a.txt"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    PtyOptions o = options(args);
    for (const auto& [k, v] : c.env) o.env[k] = v;
    o.out_to_pipe = true;
    o.err_to_pipe = c.err_to_pipe;
    PtyProcess p(o);
    ASSERT_EQ(p.wait(), 0) << p.screen() << p.err();
    EXPECT_EQ(p.out(), "a.txt has two lines: alpha and beta.\n");
    const std::string& err = c.err_to_pipe ? p.err() : p.screen();
    if (c.steps) {
      EXPECT_THAT(rendered(err), ContainsRegex("(^|\n)read a\\.txt · [0-9]+ ms\n")) << err;
      EXPECT_THAT(rendered(err), ContainsRegex("\nshell wc -l a\\.txt · ")) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(std::regex_search(err, std::regex("\x1b\\[[0-9;]*m")), c.color) << err;
    if (c.err_to_pipe) {
      EXPECT_EQ(err.find('\r'), std::string::npos) << "no rewriting in a log";
    }
  }
}

TEST_F(Terminal, ChatCtrlCStopsTheTurnThenEndsAtThePrompt) {
  ASSERT_TRUE(test::adopt_orphans());
  const std::string fifo = (root / "group").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string command = "sleep 31 & sleep 32 & echo $$ > " + fifo + "; wait";
  server.enqueue(FakeReply::tool_calls({{"c1", "shell", Json{{"command", command}}.dump()}}));
  server.enqueue(FakeReply::text("still here"));

  PtyProcess p(options({"chat"}));
  ASSERT_TRUE(p.waitFor("> ")) << p.screen();
  p.type("run it\n");
  const int pgid = test::read_number_from_fifo(fifo, 60000);
  ASSERT_GT(pgid, 1) << "the shell call never started";

  // The first Ctrl-C stops the turn and its processes; the chat goes on.
  size_t mark = p.screen().size();
  p.type("\x03");
  ASSERT_TRUE(p.waitFor("interrupted", mark)) << p.screen();
  ASSERT_TRUE(p.waitFor("> ", p.screen().find("interrupted", mark))) << p.screen();
  EXPECT_THAT(test::wait_group_gone(pgid), ::testing::IsEmpty()) << "a process of the stopped turn is still running";
  // The sleeps are ours to reap once bash is gone (bash may have reaped
  // one first, if it died before bash's own kill landed).
  std::vector<int> deaths = test::reap_group(pgid);
  EXPECT_GE(deaths.size(), 1u);
  for (int d : deaths) EXPECT_EQ(d, SIGKILL) << "a process of the stopped turn was left running";

  mark = p.screen().size();
  p.type("hello\n");
  ASSERT_TRUE(p.waitFor("still here", mark)) << p.screen();
  ASSERT_TRUE(p.waitFor("> ", p.screen().find("still here", mark))) << p.screen();

  // At the prompt, Ctrl-C ends the program.
  p.type("\x03");
  EXPECT_EQ(p.wait(), 130) << p.screen();
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Terminal, ChatSecondCtrlCWithinASecondEnds) {
  server.enqueue(FakeReply::stream().delta("thinking about it").hang());
  PtyProcess p(options({"chat"}));
  ASSERT_TRUE(p.waitFor("> ")) << p.screen();
  p.type("question\n");
  ASSERT_TRUE(p.waitFor("thinking about it")) << p.screen();
  // A second press soon after the first ends the program. Presses are
  // repeated, since two that arrive before the program took the first
  // merge into one signal on a loaded machine.
  p.type("\x03");
  std::optional<int> status;
  for (int i = 0; i < 20 && !status; ++i) {
    std::this_thread::sleep_for(Millis(200));
    p.type("\x03");
    status = p.wait(Millis(500));
  }
  EXPECT_EQ(status, 130) << p.screen();
  EXPECT_LE(server.request_count(), 1u);
}

TEST_F(Terminal, AskEndsAtTheFirstCtrlC) {
  server.enqueue(FakeReply::stream().delta("working").hang());
  PtyProcess p(options({"ask", "hi"}));
  ASSERT_TRUE(p.waitFor("working")) << p.screen();
  p.type("\x03");
  EXPECT_EQ(p.wait(), 130) << p.screen();
}

}  // namespace
}  // namespace quorrin::cli
