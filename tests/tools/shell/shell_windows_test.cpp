// The shell tool on Windows against real processes. Wine has the command
// interpreter but no PowerShell, so the command interpreter runs here; the
// PowerShell runtimes are checked as tables in shell_parse_test.cpp.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::shell {
namespace {

using namespace std::chrono_literals;

class WindowsShell : public testing::ShellToolWorkspace {
 protected:
  // The system folders only: no PowerShell on the search path (Wine's
  // prefix has a stand-in powershell.exe that runs nothing).
  test::ScopedEnv path_{"PATH", "C:\\windows\\system32;C:\\windows"};
};

TEST_F(WindowsShell, DetectionFollowsTheSearchPath) {
  ShellRuntime rt = detectShell();
  EXPECT_EQ(rt.Name, "cmd");
  EXPECT_TRUE(rt.QuotedCommandLine);
  EXPECT_NE(MakeShellTool(policy).Description.find("Commands run in the Windows command interpreter."),
            std::string::npos);

  // A powershell.exe, then a pwsh.exe, on the search path win in turn.
  auto system_cmd = platform::LookPath("cmd");
  ASSERT_TRUE(system_cmd) << system_cmd.error().text();
  std::filesystem::create_directories(tmp.file("ps5"));
  std::filesystem::create_directories(tmp.file("ps7"));
  std::filesystem::copy_file(*system_cmd, tmp.file("ps5/powershell.exe"));
  std::filesystem::copy_file(*system_cmd, tmp.file("ps7/pwsh.exe"));
  const std::string system_path = std::getenv("PATH");
  test::ScopedEnv with5("PATH", tmp.file("ps5") + ";" + system_path);
  rt = detectShell();
  EXPECT_TRUE(rt.LegacyPowerShell);
  EXPECT_TRUE(to_lower(rt.Path).ends_with("powershell.exe")) << rt.Path;
  test::ScopedEnv with7("PATH", tmp.file("ps5") + ";" + tmp.file("ps7") + ";" + system_path);
  rt = detectShell();
  EXPECT_FALSE(rt.LegacyPowerShell);
  EXPECT_TRUE(to_lower(rt.Path).ends_with("pwsh.exe")) << rt.Path;
}

TEST_F(WindowsShell, CommandsRunAsWritten) {
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {"echo hi", "hi\r\n"},
      // Quotes and chains reach the interpreter untouched.
      {R"({"command":"echo \"a && b\" && echo two"})", "\"a && b\" \r\ntwo\r\n"},
      {R"({"command":"echo one&& echo two"})", "one\r\ntwo\r\n"},
      // A redundant prefix is removed, whatever its case.
      {R"({"command":"CMD /C echo stripped"})", "stripped\r\n"},
      {R"({"cmd":"echo salvaged"})", "salvaged\r\n"},
      {R"({"command":"rem nothing"})", "(no output)"},
  };
  for (const auto& c : cases) {
    auto r = run(c.raw);
    EXPECT_FALSE(r.error) << c.raw << ": " << r.error->text();
    EXPECT_EQ(r.output, c.want) << c.raw;
  }
}

TEST_F(WindowsShell, StartsInTheWorkspace) {
  test::write_text(tmp.file("marker.txt"), "here\r\n");
  auto r = cmd("type marker.txt");
  EXPECT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.output, "here\r\n");
}

TEST_F(WindowsShell, ExitCodesCarryTheOutputTail) {
  auto r = cmd("(echo a)&(echo b)&exit /b 2");
  EXPECT_EQ(r.output, "a\r\nb\r\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "[exit code: 2]\na\r\nb");
}

TEST_F(WindowsShell, CancellationEndsALongCommand) {
  auto ctx = Context::background()->with_timeout(300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = cmd("for /l %i in (1,1,100000000) do @rem", ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(is_cancellation(*r.error)) << r.error->text();
}

}  // namespace
}  // namespace quorrin::tools::shell
