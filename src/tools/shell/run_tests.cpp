// RunTests and the `run_tests` tool.
#include "tools/shell/run_tests.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "tools/args.hpp"
#include "tools/policy.hpp"
#include "tools/sandbox.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::shell {

namespace {

struct RunTestsArgs {
  std::string command;
  std::string path;
  int64_t timeout_seconds = 0;
};
QUORRIN_ARGS(RunTestsArgs, command, path, timeout_seconds)

bool exists(const std::string& p) {
  // Any stat failure, not only a missing file, counts as absent. stat follows symbolic links, so a
  // dangling link is absent too.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st {};
  // stat follows links, so a link to a directory counts as a directory.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Many Linux systems install only python3; "python -m pytest" would fail
// there before running a single test.
std::string python_command() {
  // python3 is used only when python is not found and python3 is. In every other case, including
  // when neither exists, the python form is used.
  if (!platform::LookPath("python") && platform::LookPath("python3")) return "python3 -m pytest";
  return "python -m pytest";
}

const char* const kRunTestsDescription =
    "Run the project's test suite and report whether it passed. Input is JSON: "
    "{\"path\":\"optional/dir\",\"command\":\"optional override\"}. The command is auto-detected from the "
    "files present (go.mod, package.json, pyproject.toml, Cargo.toml). Use this after changing code to "
    "verify the change; a failing run reports the command and its output so the cause can be found. "
    "Unavailable in read-only mode.";

}  // namespace

bool packageJSONHasTest(const std::string& file) {
  auto text = read_file(file);
  // This is a plain text search: any quoted "test" anywhere in the file counts, whether as a key
  // or a value. A file that cannot be read counts as having none.
  return text && text->find("\"test\"") != std::string::npos;
}

std::string detectTestCommand(const std::string& dir) {
  struct Marker {
    const char* file;
    const char* command;  // nullptr: the Python command of this system
  };
  // The first marker file present wins, in this order. A directory holding both a Makefile and a
  // package.json runs "make test". package.json is checked last and is passed over unless it
  // mentions "test".
  static const Marker kMarkers[] = {
      {"go.mod", "go test ./..."},
      {"Cargo.toml", "cargo test"},
      {"pyproject.toml", nullptr},
      {"setup.py", nullptr},
      {"pom.xml", "mvn -q test"},
      {"build.gradle", "gradle test"},
      {"build.gradle.kts", "gradle test"},
      {"Gemfile", "bundle exec rspec"},
      {"Makefile", "make test"},
      {"package.json", "npm test"},
  };
  for (const auto& m : kMarkers) {
    std::string p = paths::join(dir, m.file);
    if (!exists(p)) continue;
    if (std::string_view(m.file) == "package.json") {
      if (packageJSONHasTest(p)) return m.command;
      continue;
    }
    return m.command != nullptr ? std::string(m.command) : python_command();
  }
  // An empty result means nothing was detected; RunTests then fails and asks for an explicit
  // command.
  return std::string();
}

Result<std::string> RunTests(const ContextPtr& ctx, const std::shared_ptr<Policy>& policy,
                             const std::string& command, const std::string& path, int64_t timeout_seconds) {
  std::string given = trim(path);
  if (given.empty()) given = policy->Workspace();
  if (given.empty()) return fail("no workspace set; pass a path");
  TRY_ASSIGN(std::string dir, policy->CheckPath(given));
  // The policy-approved path must also be an existing directory, because the command runs inside
  // it.
  if (!is_dir(dir)) return fail(fmt::format("{} is not a directory", quote(given)));

  std::string cmd = trim(command);
  bool detected = false;
  if (cmd.empty()) {
    cmd = detectTestCommand(dir);
    if (cmd.empty()) {
      return fail(fmt::format("no test command detected in {}; pass one explicitly via command", quote(dir)));
    }
    detected = true;
  }

  // A zero or negative timeout, including one left at zero because the field was absent, falls
  // back to the default.
  int64_t secs = timeout_seconds < 1 ? kDefaultTestTimeoutSeconds : timeout_seconds;
  ContextPtr parent = ctx ? ctx : Context::background();
  // A bound beyond a year would overflow the clock; it never fires anyway.
  ContextPtr run_ctx = parent->with_timeout(std::chrono::seconds(std::min<int64_t>(secs, 366LL * 24 * 3600)));

  // When no sandbox can be built for the policy, the error is returned before any command starts.
  TRY_ASSIGN(CommandSandbox sandbox, SandboxForCommand(*policy));
  ShellRuntime rt = detectShell();
  RunSpec spec = commandRunSpec(rt, cmd, dir);
  spec.writable = sandbox.writable;
  spec.env = sandbox.env;
  RunOutcome run = runWithOutputCap(run_ctx, spec);

  std::string report;
  report += (detected ? "detected command: " : "command: ") + cmd + "\n";
  report += fmt::format("working directory: {}\n", replace_all(dir, "\\", "/"));
  if (!run.error) {
    report += "result: PASSED\n";
  } else if (run.error->is(ErrDeadlineExceeded) && !parent->done()) {
    report += fmt::format("result: TIMED OUT after {}s\n", secs);
  } else {
    report += "result: FAILED " + describeExit(*run.error) + "\n";
  }
  // The output tail is appended only when the output has some non-blank text.
  if (!trim(run.output).empty()) report += "\n--- output ---\n" + tail(run.output);
  // A note is appended when SandboxRefusalNote recognises a refusal from the sandbox settings and
  // the output.
  if (auto note = SandboxRefusalNote(sandbox, run.output)) report += "\n" + *note;
  return report;
}

Tool MakeRunTestsTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "run_tests";
  t.Description = kRunTestsDescription;
  t.Schema = ObjectSchema(
      {
          {"command", "string", "Override the detected test command."},
          {"path", "string", "Directory to run in; defaults to the workspace."},
          {"timeout_seconds", "integer", "Bound the run; default 300."},
      },
      {}, false);
  t.Run = [policy](const ContextPtr& ctx, const std::string& raw) -> ToolResult {
    // Permission is checked before the input is decoded, so a denied call never runs anything. The
    // error wraps ErrSandboxDenied so that callers can test for it.
    if (!policy->Allows("run_tests")) {
      return ToolResult::err(Error::wrapped(ErrSandboxDenied.text() + "：当前权限预设不允许运行测试", ErrSandboxDenied));
    }
    // A decoding failure leaves the fields it did not reach at their zero
    // values; the run still goes ahead with detection and defaults.
    auto args = Args<RunTestsArgs>(raw);
    auto report = RunTests(ctx, policy, args.value.command, args.value.path, args.value.timeout_seconds);
    if (!report) return ToolResult::err(report.error());
    return ToolResult::ok(std::move(*report));
  };
  return t;
}

}  // namespace quorrin::tools::shell
