/*
 * Turns the policy's sandbox mode into the write roots and environment of a command the agent
 * starts, and into the texts that describe the mode to the model and the user. Every mode except
 * full access counts as confined. The roots are the workspace, the private temporary folder (also
 * set as TMPDIR) and the expanded cache folders. Whether the kernel enforces them is asked of
 * platform::SandboxSupport at each call. SandboxRefusalNote explains a confined command's refusal
 * messages.
 */
#include "tools/sandbox.hpp"

#include <fmt/format.h>

#include "platform/sandbox.hpp"
#include "tools/policy.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

namespace {

bool confined(const SandboxMode& mode) { return mode != kDangerFullAccess; }

std::string kernelName(const platform::SandboxInfo& info) {
  return fmt::format("{} ABI {}", info.mechanism, info.abi);
}

}  // namespace

bool KernelSandboxAvailable() { return platform::SandboxSupport().enforced(); }

Result<CommandSandbox> SandboxForCommand(Policy& policy) {
  CommandSandbox sb;
  // Full access gets the default: writable is nullopt, env is empty, and enforced is false.
  if (!confined(policy.Sandbox())) return sb;
  std::vector<std::string> roots;
  std::string ws = policy.Workspace();
  if (!ws.empty()) roots.push_back(ws);
  // The temporary folder is made here on a command's first start; if that fails, the whole call
  // fails.
  TRY_ASSIGN(std::string tmp, policy.TempDir());
  roots.push_back(tmp);
  for (const auto& dir : policy.CacheDirs()) {
    // The cache folders are expanded here, since the user's list may hold "~/" forms. Ones that do
    // not expand are dropped.
    std::string d = ExpandCacheDir(dir);
    if (!d.empty()) roots.push_back(d);
  }
  sb.env.emplace_back("TMPDIR", tmp);
  sb.writable = std::move(roots);
  // The roots and TMPDIR are set even when the kernel cannot enforce them, so enforced is the only
  // sign of confinement.
  sb.enforced = platform::SandboxSupport().enforced();
  return sb;
}

std::string SandboxStatusLine(const Policy& policy) {
  SandboxMode mode = policy.Sandbox();
  if (mode == kDangerFullAccess) return "SANDBOX=danger-full-access: commands and tools may write anywhere";
  if (mode == kReadOnly) {
    return "SANDBOX=read-only: shell and run_tests are unavailable; the file tools only read inside the workspace";
  }
  auto info = platform::SandboxSupport();
  // Only workspace-write reaches this point, since the other two modes returned above.
  if (info.enforced()) {
    return fmt::format(
        "SANDBOX={}: commands may write only in the workspace, their TMPDIR and the cache folders; "
        "enforced by the kernel ({})",
        mode, kernelName(info));
  }
  return fmt::format(
      "SANDBOX={}: only the file tools keep writes inside the workspace; commands are not confined "
      "(the kernel offers no sandbox)",
      mode);
}

std::string SandboxSummaryForUser(const Policy& policy) {
  SandboxMode mode = policy.Sandbox();
  if (mode == kDangerFullAccess) return "不限制写入位置：命令与工具可以写入任何位置。";
  if (mode == kReadOnly) return "不能执行命令；文件工具只读取工作区内的文件。";
  auto info = platform::SandboxSupport();
  if (info.enforced()) return fmt::format("命令在工作区外的写入由内核阻止（{}）。", kernelName(info));
  return "工作区外的写入仅由工具检查阻止：此系统内核不提供沙箱，命令不受限制。";
}

std::optional<std::string> SandboxRefusalNote(const CommandSandbox& sandbox, std::string_view output) {
  // No note is given when the kernel does not enforce the roots or the command ran unconfined.
  if (!sandbox.enforced || !sandbox.writable) return std::nullopt;
  std::string lower = to_lower(output);
  bool refused = false;
  // The output is lower-cased first, so "EACCES" and "Permission denied" both match. Any one
  // marker is enough.
  for (std::string_view marker : {"permission denied", "eacces", "cross-device link", "exdev"}) {
    if (lower.find(marker) != std::string::npos) refused = true;
  }
  if (!refused) return std::nullopt;
  return fmt::format(
      "[sandbox] Commands here run in a kernel sandbox: they may write only beneath {}. A \"Permission denied\" "
      "or \"Invalid cross-device link\" for a path outside them is the sandbox refusing, and retrying will not "
      "help: work inside the workspace, or ask the user to switch to full access.",
      join(*sandbox.writable, ", "));
}

}  // namespace quorrin::tools
