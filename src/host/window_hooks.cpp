/*
 * Builds the window's test hooks from the environment: two variables name files whose contents
 * become the script and the prelude, and the script's argument and screenshot path are read only
 * once a script was loaded.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "host/window.hpp"

namespace quorrin::host {

namespace {

std::string env(const char* var) {
  const char* v = std::getenv(var);
  return v ? v : "";
}

// The file `var` names into `into`; nothing when it names none.
Status read_named_file(const char* var, std::string& into) {
  std::string path = env(var);
  if (path.empty()) return {};
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // A file that could not be opened leaves `f` in a failed state, so it is reported here with both
  // the path and the variable that named it.
  if (!f) return fail(fmt::format("cannot read {} ({})", path, var));
  into = ss.str();
  return {};
}

}  // namespace

Result<WindowTestHooks> TestHooksFromEnvironment() {
  WindowTestHooks hooks;
  TRY(read_named_file("QUORRIN_WINDOW_SCRIPT", hooks.script));
  TRY(read_named_file("QUORRIN_WINDOW_PRELUDE", hooks.prelude));
  if (hooks.script.empty()) return hooks;
  if (std::string arg = env("QUORRIN_WINDOW_SCRIPT_ARG"); !arg.empty()) hooks.script_arg = arg;
  hooks.screenshot = env("QUORRIN_WINDOW_SCREENSHOT");
  return hooks;
}

}  // namespace quorrin::host
