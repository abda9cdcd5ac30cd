/*
 * Looks up pwsh and powershell on the search path and lets windowsShell choose PowerShell 7, then
 * Windows PowerShell 5.1, then the command interpreter when neither is found.
 */
#include "platform/process.hpp"
#include "tools/shell/shell_runtime.hpp"

namespace quorrin::tools::shell {

namespace {

std::optional<std::string> find(const char* name) {
  auto path = platform::LookPath(name);
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

}  // namespace

ShellRuntime detectShell() { return windowsShell(find("pwsh"), find("powershell")); }

}  // namespace quorrin::tools::shell
