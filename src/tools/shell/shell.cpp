// The `shell` tool: one command line through the detected shell.
#include <memory>

#include "tools/policy.hpp"
#include "tools/sandbox.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::shell {

namespace {

// Builds the description the model reads; the detected runtime's hint sits between the fixed
// sentences, so the text names the syntax of the shell actually in use.
std::string shell_description(const ShellRuntime& rt) {
  std::string d;
  d += "Run a shell command and return its output. Input is JSON: {\"command\":\"echo hello\"}. ";
  d += rt.Hint;
  d += " ";
  d += "Starts in the workspace directory, but may reference any path. ";
  d += "Use this to launch programs, query the system, or run build and test commands. ";
  d += "For something that does not exit on its own (a GUI app, a server), start it ";
  d += "detached so this call returns. ";
  d += "Unavailable in read-only mode.";
  return d;
}

}  // namespace

// The shell is detected once, when the tool is made, and the shared runtime is captured by the Run
// lambda, so every call uses the same program and hint.
Tool MakeShellTool(std::shared_ptr<Policy> policy) {
  auto rt = std::make_shared<const ShellRuntime>(detectShell());
  Tool t;
  t.Name = "shell";
  t.Description = shell_description(*rt);
  t.Schema = ObjectSchema({{"command", "string", "The command line to run."}}, {"command"});
  t.Run = [policy, rt](const ContextPtr& ctx, const std::string& raw) -> ToolResult {
    // Read-only mode refuses before the argument is parsed; the error wraps ErrSandboxDenied so
    // callers can match the sentinel rather than the text.
    if (policy->Sandbox() == kReadOnly) {
      return ToolResult::err(Error::wrapped(ErrSandboxDenied.text() + "：当前权限预设不允许执行命令", ErrSandboxDenied));
    }
    std::string command = shellCommand(raw);
    if (command.empty()) return ToolResult::err("command must be a non-empty string");
    auto sandbox = SandboxForCommand(*policy);
    if (!sandbox) return ToolResult::err(sandbox.error());
    // The command runs in the policy's shell directory with the sandbox's writable roots and extra
    // environment.
    RunSpec spec = commandRunSpec(*rt, command, policy->ShellDir());
    spec.writable = sandbox->writable;
    spec.env = sandbox->env;
    RunOutcome run = runWithOutputCap(ctx, spec);
    auto note = SandboxRefusalNote(*sandbox, run.output);
    // A failed run returns the full output together with an error whose text is the exit
    // description, the last 15 lines and any sandbox refusal note.
    if (run.error) {
      std::string text = describeExit(*run.error) + tail(run.output);
      if (note) text += "\n" + *note;
      return ToolResult{run.output, Error::wrapped(std::move(text), *run.error)};
    }
    // Whitespace-only output becomes "(no output)", and any sandbox note is dropped in that case.
    if (trim(run.output).empty()) return ToolResult::ok("(no output)");
    // Output is non-empty here, so back() is valid; a newline is inserted before the note only
    // when one is missing.
    if (note) run.output += (run.output.back() == '\n' ? "" : "\n") + *note;
    return ToolResult::ok(std::move(run.output));
  };
  return t;
}

}  // namespace quorrin::tools::shell
