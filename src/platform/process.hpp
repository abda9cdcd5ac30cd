// Child processes: start, pipes, wait, kill, and program lookup.
//
// A child always runs in a process group (and session, so without a
// controlling terminal) of its own, and Kill/Terminate signal that whole
// group, so a cancelled `npm test` takes its children with it. Every descriptor this layer opens is close-on-exec, and the
// child gets only its three standard streams (everything from fd 3 up is
// closed in the child), so no pipe of one child leaks into another.
//
// Threading: one Process may be used from several threads at once as long
// as each stream is read by one thread at a time; Wait, TryWait, Kill,
// Terminate, WriteStdin, CloseStdin and StopReading are thread-safe.
//
// Typical shapes:
//   merged capture (shell): stdin Null, output Merged; read Stream::Stdout on
//     a helper thread until EOF while the caller Waits;
//   line protocol (MCP): stdin Pipe, output Separate; write requests with
//     WriteStdin, read lines of Stdout and Stderr on their own threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sandbox.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::platform {

enum class StdinMode {
  Null,  // /dev/null
  Pipe,  // a pipe the caller writes with WriteStdin and closes with CloseStdin
};

enum class OutputMode {
  Merged,    // stdout and stderr share one pipe, read as Stream::Stdout, in write order
  Separate,  // two pipes: Stream::Stdout and Stream::Stderr
  Null,      // both to /dev/null
};

enum class Stream { Stdout, Stderr };

struct ProcessOptions {
  // A path (containing "/") is used as given; a bare name is looked up on
  // the PATH of this process (LookPath).
  std::string program;
  // Arguments after the program name (argv[1...]); argv[0] is `program`.
  std::vector<std::string> args;
  // Working directory of the child; empty means this process's.
  std::string dir;
  // Added to the inherited environment; a name already present is replaced.
  std::vector<std::pair<std::string, std::string>> extra_env;
  StdinMode stdin_mode = StdinMode::Null;
  OutputMode output = OutputMode::Merged;
  // When set, the child and everything it starts may write only beneath
  // these roots, as far as the system enforces it (sandbox.hpp); Start
  // fails rather than start the child with a ruleset it could not build.
  std::optional<WriteConfinement> confine;
  // Windows: the last argument goes onto the child's command line exactly
  // as written, without the C runtime's quoting, for a program that reads
  // its own command line (cmd.exe /s /c "<command>"). Elsewhere arguments
  // reach the child as they are, and this changes nothing.
  bool verbatim_last_arg = false;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code when the child exited; -1 when killed by a signal
  int signal = 0;  // the terminating signal, 0 when the child exited

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 2" or "signal: killed" (the signal's lower-cased name).
  std::string String() const;
};

// An error for a child that ended unsuccessfully; its text is
// status.String() and it carries the status as payload.
Error ExitError(const ExitStatus& status);
// The status carried by an error made with ExitError, anywhere in its chain.
const ExitStatus* AsExitStatus(const Error& e);

class Process {
 public:
  // Starts the child. Errors: program not found on PATH, working directory
  // missing or not a directory, the exec failing (permission, format).
  static Result<std::unique_ptr<Process>> Start(const ProcessOptions& opts);

  // Kills the group if the child was never seen to exit, then reaps it.
  // Readers must have returned first (StopReading wakes them).
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const;

  // Writes all of `data` to the child's stdin (StdinMode::Pipe). Fails when
  // there is no stdin pipe, it was closed, or the child closed its end (no
  // SIGPIPE reaches this process).
  Status WriteStdin(std::string_view data);
  // Closes the stdin pipe so the child sees end of input. Idempotent.
  void CloseStdin();

  // Reads up to n bytes of a stream; blocks until data, end of file or
  // StopReading. Returns 0 at end of file and after StopReading.
  Result<size_t> Read(Stream s, char* buf, size_t n);
  // The next line of a stream without its "\n" (a "\r" before it is kept);
  // nullopt at end of file or after StopReading. A last line without "\n"
  // is returned as a line. Do not mix Read and ReadLine on one stream.
  Result<std::optional<std::string>> ReadLine(Stream s);
  // Wakes every blocked and future Read/ReadLine with end of file. Used
  // when a descendant outside the group holds a pipe open after the child
  // is gone.
  void StopReading();

  // Waits until the child exits. Returns the status (also for a non-zero
  // exit; use ExitError to turn it into an error). If `ctx` ends first, the
  // whole group is killed, the child is reaped, and ctx's error
  // (ErrCanceled / ErrDeadlineExceeded) is returned. A null ctx waits
  // without limit. Several calls return the same status.
  Result<ExitStatus> Wait(const ContextPtr& ctx);
  // The status if the child has already exited (reaping it), else nullopt.
  std::optional<ExitStatus> TryWait();
  // SIGKILL to the whole process group. No-op once the group is gone.
  Status Kill();
  // SIGTERM to the whole process group (a polite stop before Kill).
  Status Terminate();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For the way out of the program: SIGKILL to the process group of every
// child whose Process still exists (a running tool, a background job still
// holding its output pipe, an MCP server), and Start refuses from then on
// ("fork/exec <program>: the program is ending"), so nothing started
// concurrently escapes. Thread-safe.
void KillAllChildren() noexcept;

// Keeps the environment variable `name` out of every child started from
// now on (unless the child's extra_env sets it): for a variable this
// process sets for a library it loads, which the programs it runs for the
// user must not inherit. Thread-safe.
void KeepFromChildren(std::string name);

// The full path of an executable named `name` on this process's PATH (a
// name containing "/" is checked as a path). Error text:
// exec: "name": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);

}  // namespace quorrin::platform
