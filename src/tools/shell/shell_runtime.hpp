// The machinery shared by the shell tool and the test runner: which shell
// runs commands, how a model's command argument is read, how a run is
// captured (bounded, merged, cancellable) and how its end is described.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::tools::shell {

struct ShellRuntime {
  std::string Path;               // the program to start
  std::vector<std::string> Args;  // arguments placed before the command text
  std::string Name;               // display name
  std::string Hint;               // sentences for the tool description
  bool LegacyPowerShell = false;  // needs "&&" / "||" rewriting
  // The command interpreter reads its own command line rather than the C
  // runtime's arguments: the command goes last in quotes, as written.
  bool QuotedCommandLine = false;
};

// The shell commands run in, found once per call: on Windows PowerShell 7
// (pwsh), else Windows PowerShell 5.1 (powershell), else the command
// interpreter; elsewhere bash ("bash -c") when it is on PATH, else /bin/sh.
ShellRuntime detectShell();

// The Windows runtime given the full paths of the PowerShells found on
// the search path (none when missing).
ShellRuntime windowsShell(const std::optional<std::string>& pwsh, const std::optional<std::string>& powershell);
// The POSIX runtime given the full path of bash when it was found.
ShellRuntime posixShell(const std::optional<std::string>& bash);

// The command line carried by a tool argument: a JSON object with
// "command", a bare command line, or a JSON object the reader rejects.
std::string shellCommand(std::string_view raw);
// Digs "command" / "cmd" / "Command" out of a broken JSON object.
std::string salvageCommandField(std::string_view text);
// Removes one redundant "cmd /c " / "powershell -command " style prefix.
std::string stripShellPrefix(std::string_view text);
// "&&" and "||" outside quotes become ";" (Windows PowerShell 5.1).
std::string rewriteLegacyChain(std::string_view command);

// The capture sink: keeps the first `limit` bytes, counts the rest, and
// never reports a failure to the writer.
struct CappedWriter {
  static constexpr size_t kDefaultLimit = 262144;  // 256 KiB
  std::string buf;
  size_t limit = kDefaultLimit;
  size_t dropped = 0;

  size_t Write(std::string_view bytes);
};

struct RunSpec {
  std::string path;               // program
  std::vector<std::string> args;  // all arguments, command text last
  std::string dir;                // working directory
  // Roots the program may write beneath (tools/sandbox.hpp); nullopt:
  // unconfined.
  std::optional<std::vector<std::string>> writable;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours
  bool verbatim_command = false;  // the last argument is the command line's tail as is
};

// How `command` runs through `rt` in `dir`: the runtime's arguments, then
// the command (rewritten for Windows PowerShell 5.1, quoted whole for the
// command interpreter).
RunSpec commandRunSpec(const ShellRuntime& rt, const std::string& command, std::string dir);

struct RunOutcome {
  std::string output;          // decoded capture, valid UTF-8
  std::optional<Error> error;  // start failure, ExitError, or ctx's error
  size_t dropped = 0;          // bytes beyond the cap
};

// Runs the program with stdout and stderr merged into one capped capture.
// Cancelling ctx kills the program's whole process group. After the
// program exits, output still arriving from background jobs it started is
// awaited only briefly; such jobs keep running, their later output drained
// and discarded.
RunOutcome runWithOutputCap(const ContextPtr& ctx, const RunSpec& spec);

// "[exit code: N]" for a process exit error; for a death by signal
// "[exit code: -1]" with the signal on a line of its own below it
// ("[exit code: -1]\nsignal: killed"); otherwise the error's own text.
std::string describeExit(const Error& error);
// "" for blank text, else "\n" + the last 15 lines joined with "\n".
std::string tail(std::string_view text);

}  // namespace quorrin::tools::shell
