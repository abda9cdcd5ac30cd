// The test runner: detection, reports, time-outs and refusals.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.hpp"
#include "tools/shell/run_tests.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/json.hpp"

namespace quorrin::tools::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets a TempWorkspace whose policy is rooted at dir, so relative paths given to
// RunTests resolve beneath it.
class RunTestsTest : public testing::TempWorkspace {
 protected:
  // When the suite itself runs under make, the inherited MAKELEVEL and
  // MAKEFLAGS make the projects' own make print "Entering directory" lines.
  static void SetUpTestSuite() {
    for (const char* v : {"MAKELEVEL", "MAKEFLAGS", "MFLAGS"}) ::unsetenv(v);
  }
};

TEST_F(RunTestsTest, DetectionFollowsTheMarkerTable) {
  struct Case {
    std::vector<std::string> markers;
    std::string want;
  } cases[] = {
      {{"go.mod", "package.json"}, "go test ./..."},
      {{"Cargo.toml", "Makefile"}, "cargo test"},
      {{"pom.xml", "build.gradle"}, "mvn -q test"},
      {{"build.gradle.kts"}, "gradle test"},
      {{"Gemfile", "Makefile"}, "bundle exec rspec"},
      {{"Makefile", "package.json"}, "make test"},
      {{"package.json"}, "npm test"},
      {{"README.md"}, ""},
      {{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string sub = "case" + std::to_string(n++);
    std::filesystem::create_directories(dir + "/" + sub);
    for (const auto& m : c.markers) write(sub + "/" + m, R"({"scripts":{"test":"jest"}})");
    EXPECT_EQ(detectTestCommand(dir + "/" + sub), c.want) << sub;
  }
  // A marker that is a directory counts too.
  std::filesystem::create_directories(dir + "/asdir/Cargo.toml");
  EXPECT_EQ(detectTestCommand(dir + "/asdir"), "cargo test");
}

// Only the quoted word "test" counts, so test-utils and a testing script do not, and a missing
// file gives false. Without a test script nothing is detected, and RunTests then fails with a
// message naming the absolute folder and pointing to the command argument.
TEST_F(RunTestsTest, PackageJsonNeedsTheQuotedWordTest) {
  write("with/package.json", R"({"scripts": {"test": "jest"}})");
  write("without/package.json", R"({"name": "test-utils", "scripts": {"build": "tsc", "testing": "x"}})");
  EXPECT_TRUE(packageJSONHasTest(dir + "/with/package.json"));
  EXPECT_FALSE(packageJSONHasTest(dir + "/without/package.json"));
  EXPECT_FALSE(packageJSONHasTest(dir + "/missing/package.json"));
  EXPECT_EQ(detectTestCommand(dir + "/with"), "npm test");
  EXPECT_EQ(detectTestCommand(dir + "/without"), "");

  auto r = RunTests(Context::background(), policy, "", "without", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no test command detected in \"" + dir + "/without\"; pass one explicitly via command");
}

// PATH is pointed in turn at two stub folders whose entries link to /bin/true. With only python3
// present, the command uses python3. When python also exists, python is preferred. PATH is put
// back before any expectation runs.
TEST_F(RunTestsTest, PythonProjectsUsePython3WhenPythonIsMissing) {
  write("py/pyproject.toml", "[project]\n");
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  std::filesystem::create_directories(dir + "/bin3");
  std::filesystem::create_directories(dir + "/bin");
  std::filesystem::create_symlink("/bin/true", dir + "/bin3/python3");
  std::filesystem::create_symlink("/bin/true", dir + "/bin/python");
  std::filesystem::create_symlink("/bin/true", dir + "/bin/python3");
  setenv("PATH", (dir + "/bin3").c_str(), 1);
  std::string only3 = detectTestCommand(dir + "/py");
  setenv("PATH", (dir + "/bin").c_str(), 1);
  std::string both = detectTestCommand(dir + "/py");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(only3, "python3 -m pytest");
  EXPECT_EQ(both, "python -m pytest");
}

// The Makefile prints out1 to out20 and exits 1, so make itself exits 2 and adds its own error
// line. Only the last 15 output lines are kept: out7 to out20 (14 lines) plus make's line. A
// detected command is labelled "detected command:".
TEST_F(RunTestsTest, FailingProjectReportsExitAndLastLines) {
  std::string makefile = "test:\n\t@for i in $$(seq 1 20); do echo out$$i; done\n\t@exit 1\n";
  write("proj/Makefile", makefile);
  auto r = RunTests(Context::background(), policy, "", "proj", 60);
  ASSERT_TRUE(r) << r.error().text();
  std::string want = "detected command: make test\nworking directory: " + dir + "/proj\n" +
                     "result: FAILED [exit code: 2]\n\n--- output ---\n";
  for (int i = 7; i <= 20; ++i) want += "\nout" + std::to_string(i);
  // make's own complaint is the fifteenth line.
  EXPECT_EQ(*r, want + "\nmake: *** [Makefile:3: test] Error 1");
  // 15 is the length of the output marker with its newline, so output starts just after it. Each
  // kept line is preceded by a newline, hence 15 newlines.
  std::string output = r->substr(r->find("--- output ---\n") + 15);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 15);
}

// A given command is trimmed and labelled "command:", and with no path it runs in the workspace.
// When the command prints nothing, as true does, the output section is left out entirely.
TEST_F(RunTestsTest, PassingRunAndGivenCommand) {
  auto r = RunTests(Context::background(), policy, "  echo all good  ", "", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "command: echo all good\nworking directory: " + dir +
                    "\nresult: PASSED\n\n--- output ---\n\nall good");
  r = RunTests(Context::background(), policy, "true", "", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "command: true\nworking directory: " + dir + "\nresult: PASSED\n");
}

// The command leaves a background sleep running and records its pid. With a 1 second limit the run
// must end well within 30 s and report TIMED OUT with the output so far. The background sleep must
// then disappear too, which shows the whole process group was killed and not only the shell.
TEST_F(RunTestsTest, TimeOutKillsTheGroupAndIsReported) {
  auto start = std::chrono::steady_clock::now();
  auto r = RunTests(Context::background(), policy, "sleep 100 & echo $! > bg.pid; echo waiting; sleep 100", "", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "command: sleep 100 & echo $! > bg.pid; echo waiting; sleep 100\nworking directory: " + dir +
                    "\nresult: TIMED OUT after 1s\n\n--- output ---\n\nwaiting");
  EXPECT_TRUE(testing::gone(std::stoi(read("bg.pid"))));
}

// When the caller's context expires first (200 ms against a 60 s limit), RunTests still returns a
// report, not an error. The report reads FAILED with the context's error text rather than TIMED
// OUT.
TEST_F(RunTestsTest, CallerCancellationIsAFailure) {
  auto ctx = Context::background()->with_timeout(200ms);
  auto r = RunTests(ctx, policy, "sleep 100", "", 60);
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, HasSubstr("\nresult: FAILED context deadline exceeded\n"));
}

// Setup problems are errors, not reports. A file and a missing folder both read "is not a
// directory". The root folder lies outside the workspace and is refused by the sandbox. With
// nothing given, detection fails on the workspace itself, which holds no markers.
TEST_F(RunTestsTest, SetUpFailures) {
  write("file.txt", "x");
  auto r = RunTests(Context::background(), policy, "true", "file.txt", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "\"file.txt\" is not a directory");

  r = RunTests(Context::background(), policy, "true", "nope", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "\"nope\" is not a directory");

  r = RunTests(Context::background(), policy, "true", "/", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrSandboxDenied));

  r = RunTests(Context::background(), policy, "", "", 0);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), StartsWith("no test command detected in "));
}

// The tool reads its argument leniently: text that is not JSON runs as if no arguments were given,
// so the workspace Makefile is detected and run. Under the read-only preset the tool refuses with
// ErrSandboxDenied and a fixed message, yet RunTests called directly with the same policy still
// runs.
TEST_F(RunTestsTest, ToolRefusesInReadOnlyAndToleratesBadArguments) {
  Tool t = MakeRunTestsTool(policy);
  EXPECT_EQ(t.Name, "run_tests");
  EXPECT_EQ(dump_json(t.Schema),
            R"({"type":"object","properties":{"command":{"type":"string","description":"Override the detected test command."},)"
            R"("path":{"type":"string","description":"Directory to run in; defaults to the workspace."},)"
            R"("timeout_seconds":{"type":"integer","description":"Bound the run; default 300."}}})");

  write("Makefile", "test:\n\t@echo made\n");
  auto r = t.Run(Context::background(), "not json at all");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "detected command: make test\nworking directory: " + dir +
                          "\nresult: PASSED\n\n--- output ---\n\nmade");

  r = t.Run(Context::background(), R"({"command":"echo override","timeout_seconds":5})");
  EXPECT_THAT(r.output, StartsWith("command: echo override\n"));

  policy->Set(kReadOnly, "ask");
  r = t.Run(Context::background(), "{}");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(ErrSandboxDenied));
  EXPECT_EQ(r.error->text(), "沙箱策略拒绝：当前权限预设不允许运行测试");
  // The self-test calls RunTests directly, which still runs.
  EXPECT_TRUE(RunTests(Context::background(), policy, "true", "", 0));
}

}  // namespace
}  // namespace quorrin::tools::shell
