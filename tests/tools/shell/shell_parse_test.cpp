// The pure pieces of the shell tool: reading the command argument, prefix
// stripping, chain rewriting, capture, exit description and decoding.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::shell {
namespace {

// shellCommand trims the raw argument. Text starting with { is decoded as JSON with a loosely
// matched command key. If decoding fails, a command field is salvaged from the broken text. If
// neither yields a non-blank string, the trimmed text runs as it is. A redundant shell prefix is
// also stripped, both from a decoded command and from bare text.
TEST(ShellCommand, AcceptsJsonBareAndBrokenInput) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"echo hi", "echo hi"},
      {"  ls -la  \n", "ls -la"},
      {R"({"command":"echo hello"})", "echo hello"},
      {R"({"command":"cmd /c dir"})", "dir"},
      {R"({"Command":"pwd"})", "pwd"},  // the decoder matches keys loosely
      {R"({"command":"echo \"a\\b\""})", R"(echo "a\b")"},
      {R"(```json {"command":"x"}```)", "```json {\"command\":\"x\"}```"},  // not starting with "{": bare
      // Not read by the decoder, read by the salvage step.
      {R"({"cmd":"ls -la"})", "ls -la"},
      {R"({"command": "echo "hi" > f.txt"})", R"(echo "hi" > f.txt)"},
      {R"({"command": "grep -n \"x\" a.txt")", R"(grep -n "x" a.txt)"},
      {R"({"command": "ls})", "ls"},
      // Unreadable JSON-looking text runs as a command.
      {R"({"command": 5})", R"({"command": 5})"},
      {R"({"command":"   "})", R"({"command":"   "})"},
      {"powershell -Command Get-Date", "Get-Date"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shellCommand(c.raw), c.want) << c.raw;
}

// salvageCommandField scans the text directly. The command key is preferred over cmd whatever
// their order, and a non-string command falls through to cmd. A tab may follow the colon, and
// escaped quotes and backslashes are undone. Command matches but COMMAND does not. The value runs
// to the last double quote, so a later quote pulls the brace into it. An empty value and no keys
// both give an empty string.
TEST(ShellCommand, SalvageKeyOrderAndEscapes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"cmd": "second", "command": "first"})", "first"},
      {R"({"command": 12, "cmd": "from cmd"})", "from cmd"},
      {R"({"Command":	"tabbed"})", "tabbed"},
      {R"({"command": "a \"q\" and C:\\\\dir"})", R"(a "q" and C:\\dir)"},
      {R"({"command": "x"} trailing "quote)", R"(x"} trailing)"},
      {R"({"COMMAND": "upper"})", ""},  // case matters here
      {R"({"command": ""})", ""},
      {"no keys at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(salvageCommandField(c.text), c.want) << c.text;
}

// At most one prefix is removed: cmd or cmd.exe with /c or /k, or powershell, powershell.exe or
// pwsh with -c or -Command, optionally after -NoProfile, all without regard to case. Single blanks
// and a blank after the switch are required, so "cmd  /c" and /cdir stay unchanged. Other shells
// such as bash are left alone, and the result is trimmed.
TEST(ShellCommand, StripsOneRedundantPrefix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"cmd /c dir", "dir"},
      {"CMD /C dir", "dir"},
      {"cmd.exe /c  dir ", "dir"},
      {"cmd /k dir", "dir"},
      {"powershell.exe -Command Get-Item x", "Get-Item x"},
      {"powershell -c ls", "ls"},
      {"pwsh -command ls", "ls"},
      {"pwsh -c ls", "ls"},
      {"powershell -NoProfile -Command ls", "ls"},
      {"pwsh -noprofile -command ls", "ls"},
      {"cmd /c powershell -c ls", "powershell -c ls"},  // at most one
      {"cmd  /c dir", "cmd  /c dir"},                    // two blanks: no match
      {"cmd /cdir", "cmd /cdir"},
      {"bash -c ls", "bash -c ls"},
      {"  echo x  ", "echo x"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripShellPrefix(c.in), c.want) << c.in;
}

// Only && and || outside quotes are replaced, each by a single semicolon that keeps the
// surrounding blanks. In a&&&b the first pair becomes ; and the third & stays. A single quote
// inside double quotes opens nothing, and backslashes escape nothing. Valid multibyte text passes
// through, while a byte that is not valid UTF-8 becomes U+FFFD.
TEST(RewriteLegacyChain, ChainsOutsideQuotesBecomeSemicolons) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a && b", "a ; b"},
      {"a || b", "a ; b"},
      {"echo \"x && y\"", "echo \"x && y\""},
      {"echo 'a||b' && c", "echo 'a||b' ; c"},
      {"echo \"it's\" && x", "echo \"it's\" ; x"},  // a single quote inside double quotes
      {"a & b | c", "a & b | c"},
      {"a&&&b", "a;&b"},
      {"a|||b", "a;|b"},
      {"echo `\"&& x", "echo `\"&& x"},  // no escape handling: the quote stays open
      {"echo 中文 && 完成", "echo 中文 ; 完成"},
      {"x\xff&&y", "x\xEF\xBF\xBD;y"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriteLegacyChain(c.in), c.want) << c.in;
}

// windowsShell takes the first shell available: PowerShell 7, then Windows PowerShell, then cmd
// with /d /s /c. Both PowerShells get the same arguments and name. Only Windows PowerShell is
// flagged legacy, and its hint warns that commands must chain with ;. posixShell falls back to
// /bin/sh and passes -c.
TEST(ShellRuntime, WindowsPrefersPowerShell7ThenWindowsPowerShellThenCmd) {
  const std::optional<std::string> none;
  const std::optional<std::string> pwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  const std::optional<std::string> legacy = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::vector<std::string> ps_args = {"-NoProfile", "-NonInteractive", "-Command"};
  struct Case {
    std::optional<std::string> pwsh, powershell;
    std::string path;
    std::vector<std::string> args;
    std::string name;
    bool legacy;
    std::string hint_start;
  } cases[] = {
      {pwsh, legacy, *pwsh, ps_args, "PowerShell", false, "Commands run in PowerShell 7."},
      {pwsh, none, *pwsh, ps_args, "PowerShell", false, "Commands run in PowerShell 7."},
      {none, legacy, *legacy, ps_args, "PowerShell", true, "Commands run in Windows PowerShell 5.1."},
      {none, none, "cmd", {"/d", "/s", "/c"}, "cmd", false, "Commands run in the Windows command interpreter."},
  };
  for (const auto& c : cases) {
    ShellRuntime rt = windowsShell(c.pwsh, c.powershell);
    EXPECT_EQ(rt.Path, c.path);
    EXPECT_EQ(rt.Args, c.args) << c.path;
    EXPECT_EQ(rt.Name, c.name) << c.path;
    EXPECT_EQ(rt.LegacyPowerShell, c.legacy) << c.path;
    EXPECT_EQ(rt.Hint.rfind(c.hint_start, 0), 0u) << rt.Hint;
  }
  EXPECT_NE(windowsShell(none, legacy).Hint.find("no && or || — chain with ;"), std::string::npos);
  EXPECT_EQ(posixShell(none).Path, "/bin/sh");
  EXPECT_EQ(posixShell(std::string("/usr/bin/bash")).Args, std::vector<std::string>{"-c"});
}

// commandRunSpec puts the command after the runtime's own arguments. For cmd it is quoted and
// marked verbatim, so it reaches cmd's command line as written. Legacy PowerShell gets both
// chains, including || exit 1, rewritten to ; outside the quotes. PowerShell 7 and a POSIX shell
// receive it unchanged.
TEST(ShellRuntime, TheCommandGoesLastAsEachRuntimeReadsIt) {
  const std::optional<std::string> none;
  const std::string chain = "echo \"a && b\" && dir || exit 1";
  struct Case {
    ShellRuntime rt;
    std::string last;
    bool verbatim;
  } cases[] = {
      // The command interpreter reads its own line: the command in quotes, as is.
      {windowsShell(none, none), "\"" + chain + "\"", true},
      // Windows PowerShell 5.1 has no && or || outside quotes.
      {windowsShell(none, std::string("powershell.exe")), "echo \"a && b\" ; dir ; exit 1", false},
      {windowsShell(std::string("pwsh.exe"), none), chain, false},
      {posixShell(std::string("/usr/bin/bash")), chain, false},
  };
  for (const auto& c : cases) {
    RunSpec spec = commandRunSpec(c.rt, chain, "work");
    EXPECT_EQ(spec.path, c.rt.Path);
    EXPECT_EQ(spec.dir, "work");
    ASSERT_EQ(spec.args.size(), c.rt.Args.size() + 1) << c.rt.Path;
    EXPECT_TRUE(std::equal(c.rt.Args.begin(), c.rt.Args.end(), spec.args.begin())) << c.rt.Path;
    EXPECT_EQ(spec.args.back(), c.last) << c.rt.Path;
    EXPECT_EQ(spec.verbatim_command, c.verbatim) << c.rt.Path;
  }
}

// The default limit is 262144 bytes. Write reports each input's full length, keeps bytes only up
// to the limit and counts the rest. With a limit of 10, all 6 bytes fit, then 4 of abcdef, and 2
// plus 3 are dropped, 5 in all.
TEST(CappedWriter, KeepsTheFirstBytesAndCountsTheRest) {
  CappedWriter w;
  EXPECT_EQ(w.limit, 262144u);
  w.limit = 10;
  EXPECT_EQ(w.Write("123456"), 6u);
  EXPECT_EQ(w.Write("abcdef"), 6u);
  EXPECT_EQ(w.Write("xyz"), 3u);
  EXPECT_EQ(w.buf, "123456abcd");
  EXPECT_EQ(w.dropped, 5u);
}

// describeExit finds an ExitError even when it is wrapped and reports its code. For a death by
// signal it adds the signal's name. Other errors, cancellation included, give their own text.
TEST(DescribeExit, ExitCodesSignalsAndOtherErrors) {
  QUORRIN_POSIX_ONLY("a death by signal");
  using platform::ExitError;
  using platform::ExitStatus;
  EXPECT_EQ(describeExit(ExitError(ExitStatus{2, 0})), "[exit code: 2]");
  EXPECT_EQ(describeExit(Error::wrap("run", ExitError(ExitStatus{1, 0}))), "[exit code: 1]");
  EXPECT_EQ(describeExit(ExitError(ExitStatus{-1, 9})), "[exit code: -1]\nsignal: killed");
  EXPECT_EQ(describeExit(ExitError(ExitStatus{-1, 15})), "[exit code: -1]\nsignal: terminated");
  EXPECT_EQ(describeExit(ErrCanceled), "context canceled");
  EXPECT_EQ(describeExit(Error("exec: \"x\": executable file not found in $PATH")),
            "exec: \"x\": executable file not found in $PATH");
}

// tail trims the whole output and returns empty for blank text. It keeps the last 15 lines, each
// preceded by a newline, so from 40 lines it keeps line26 to line40. An inner carriage return, as
// in x then CR LF then y, is kept.
TEST(Tail, KeepsTheLastFifteenLines) {
  EXPECT_EQ(tail(""), "");
  EXPECT_EQ(tail(" \n\t "), "");
  EXPECT_EQ(tail("a\nb\n"), "\na\nb");
  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "line" + std::to_string(i) + "\n";
  std::string want;
  for (int i = 26; i <= 40; ++i) want += "\nline" + std::to_string(i);
  EXPECT_EQ(tail(forty), want);
  EXPECT_EQ(tail("  x\r\ny  "), "\nx\r\ny");
}

}  // namespace
}  // namespace quorrin::tools::shell
