/*
 * Finds bash on the search path and hands its full path to posixShell, which falls back to /bin/sh
 * when bash is absent.
 */
#include "platform/process.hpp"
#include "tools/shell/shell_runtime.hpp"

namespace quorrin::tools::shell {

ShellRuntime detectShell() {
  auto bash = platform::LookPath("bash");
  return posixShell(bash ? std::optional<std::string>(*bash) : std::nullopt);
}

}  // namespace quorrin::tools::shell
