// The kernel side of the sandbox modes: which folders a command the agent
// starts (shell, run_tests, the self-test) may write to, and what is said
// about it to the model and the user.
//
// In every mode but "danger-full-access" a command may write only beneath
// the workspace, the agent's private temporary folder (its TMPDIR) and the
// policy's cache folders; reading and running programs stay free. Whether
// the system enforces that is SandboxSupport()'s answer: without it the
// command runs unconfined and only the file tools' own checks remain.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace quorrin::tools {

class Policy;

struct CommandSandbox {
  // The roots a confined command may write beneath; nullopt: unconfined.
  std::optional<std::vector<std::string>> writable;
  // Variables for the command's environment (TMPDIR of a confined one).
  std::vector<std::pair<std::string, std::string>> env;
  // The system enforces `writable` (false when it has no sandbox).
  bool enforced = false;
};

// The sandbox of a command started now under the policy. Fails only when
// the private temporary folder cannot be made.
Result<CommandSandbox> SandboxForCommand(Policy& policy);

// One line for the model saying what the current mode enforces, e.g.
// "SANDBOX=workspace-write: ... enforced by the kernel (Landlock ABI 7)".
std::string SandboxStatusLine(const Policy& policy);

// One short line for the user (the permission picker) saying whether
// writes outside the workspace are blocked by the kernel, only by the
// tools' checks, or not at all.
std::string SandboxSummaryForUser(const Policy& policy);

// True when commands in "workspace-write" run under a kernel sandbox here.
bool KernelSandboxAvailable();

// The line added to a confined command's output when it shows a refusal
// (permission denied, cross-device link), so the model knows the sandbox
// refused and does not retry blindly; nullopt otherwise.
std::optional<std::string> SandboxRefusalNote(const CommandSandbox& sandbox, std::string_view output);

}  // namespace quorrin::tools
