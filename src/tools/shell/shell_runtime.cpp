/*
 * Chooses and describes the shell, turns a model's tool argument into a command line, and runs it
 * with a bounded, cancellable capture. shellCommand extracts the text (a JSON field, a salvaged
 * field or the bare line) and strips one redundant shell prefix; commandRunSpec places it after
 * the runtime's arguments, rewriting chains for Windows PowerShell 5.1 or quoting it whole for
 * cmd. runWithOutputCap starts the process, has a reader thread feed a CappedWriter through a
 * shared Capture, waits for exit and then briefly for end of output. describeExit and tail turn a
 * failed run into error text.
 */
#include "tools/shell/shell_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/codepage.hpp"
#include "platform/process.hpp"
#include "tools/args.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::tools::shell {

namespace {

// The one-field shape Args<ShellArgs> reads from a well-formed {"command": ...} argument.
struct ShellArgs {
  std::string command;
};
QUORRIN_ARGS(ShellArgs, command)

const char* const kBashHint =
    "Commands run in bash. Use POSIX shell syntax: ls, $NAME for environment variables. "
    "Do not prefix the command with bash -c or sh -c; that is added for you.";
const char* const kShHint =
    "Commands run in the POSIX shell /bin/sh. Use POSIX shell syntax: ls, $NAME for environment "
    "variables; bash features such as [[ ]] and arrays are not available. "
    "Do not prefix the command with sh -c; that is added for you.";
const char* const kPwshHint =
    "Commands run in PowerShell 7. Use PowerShell syntax: Get-ChildItem, $env:NAME for environment variables. "
    "Do not prefix the command with cmd /c or powershell -Command; that is added for you.";
const char* const kLegacyPowerShellHint =
    "Commands run in Windows PowerShell 5.1. Use PowerShell syntax: Get-ChildItem, $env:NAME for environment "
    "variables. This version has no && or || — chain with ; instead, or use -and / -or for conditions. "
    "Do not prefix the command with cmd /c or powershell -Command; that is added for you.";
const char* const kCmdHint =
    "Commands run in the Windows command interpreter. Do not prefix the command with cmd /c; that is added for you.";

// How long output from background jobs of an exited program, or from a
// killed group, is awaited before the capture is returned.
constexpr auto kWaitDelay = std::chrono::seconds(2);

// State shared by the reader thread and runWithOutputCap, guarded by mu: eof is set once the
// reader stops, and abandoned tells it to discard bytes after the caller has taken the buffer. It
// is held by shared_ptr because a detached reader can outlive the call.
struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  CappedWriter writer;
  bool eof = false;
  bool abandoned = false;
};

}  // namespace

// Only Windows PowerShell 5.1 is flagged LegacyPowerShell, so only its commands get && and ||
// rewritten; only the cmd fallback sets QuotedCommandLine.
ShellRuntime windowsShell(const std::optional<std::string>& pwsh, const std::optional<std::string>& powershell) {
  const std::vector<std::string> ps_args = {"-NoProfile", "-NonInteractive", "-Command"};
  if (pwsh) return ShellRuntime{*pwsh, ps_args, "PowerShell", kPwshHint, false};
  if (powershell) return ShellRuntime{*powershell, ps_args, "PowerShell", kLegacyPowerShellHint, true};
  // /d: no AutoRun commands from the registry; /s /c "...": the outer
  // quotes are removed and the rest runs exactly as the model wrote it.
  return ShellRuntime{"cmd", {"/d", "/s", "/c"}, "cmd", kCmdHint, false, true};
}

ShellRuntime posixShell(const std::optional<std::string>& bash) {
  if (bash) return ShellRuntime{*bash, {"-c"}, "bash", kBashHint, false};
  return ShellRuntime{"/bin/sh", {"-c"}, "sh", kShHint, false};
}

std::string shellCommand(std::string_view raw) {
  std::string text = trim(raw);
  // Only text starting with '{' is tried as JSON; a parse failure or blank field falls back to
  // salvaging, and if that yields nothing the whole text runs as a command. Example:
  // {"command":"echo hi"} gives echo hi.
  if (!text.empty() && text[0] == '{') {
    auto args = Args<ShellArgs>(text);
    if (args && !trim(args.value.command).empty()) return stripShellPrefix(args.value.command);
    std::string salvaged = salvageCommandField(text);
    if (!salvaged.empty()) return stripShellPrefix(salvaged);
  }
  return stripShellPrefix(text);
}

std::string salvageCommandField(std::string_view text) {
  // Keys are tried in order; the value spans from the opening quote to the last quote anywhere
  // after it. Example: {"command":"echo \"a\"" (no closing brace) gives echo "a".
  for (std::string_view key : {"\"command\"", "\"cmd\"", "\"Command\""}) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    size_t colon = text.find(':', at + key.size());
    if (colon == std::string_view::npos) continue;
    size_t i = colon + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // A key whose value is not a string is skipped and the next key name is tried.
    if (i >= text.size() || text[i] != '"') continue;
    std::string_view rest = text.substr(i + 1);
    size_t last = rest.rfind('"');
    std::string value = trim(last == std::string_view::npos ? rest : rest.substr(0, last));
    // Without any later quote the brace stays in the value, so it is dropped here: {"command":"ls
    // -la} gives ls -la.
    if (!value.empty() && value.back() == '}') value.pop_back();
    value = trim(value);
    value = replace_all(value, "\\\"", "\"");
    value = replace_all(value, "\\\\", "\\");
    value = trim(value);
    if (!value.empty()) return value;
  }
  return std::string();
}

// Matching uses a lowercased copy, but the remainder is cut from the original so the command keeps
// its case; only the first matching prefix is removed, once. Each prefix ends in a space, so "CMD
// /C dir" gives dir while a bare "cmd /c" is kept.
std::string stripShellPrefix(std::string_view text) {
  static const char* const kPrefixes[] = {
      "cmd /c ",
      "cmd.exe /c ",
      "cmd /k ",
      "powershell -command ",
      "powershell.exe -command ",
      "powershell -c ",
      "pwsh -command ",
      "pwsh -c ",
      "powershell -noprofile -command ",
      "pwsh -noprofile -command ",
  };
  std::string t = trim(text);
  std::string lower = to_lower(t);
  for (std::string_view p : kPrefixes) {
    if (lower.rfind(p, 0) == 0) return trim(std::string_view(t).substr(p.size()));
  }
  return t;
}

// Works on decoded code points so multibyte characters are copied whole. Inside quotes everything
// is copied up to the matching quote of the same kind; outside, a doubled & or | becomes one ';'.
// Example: echo "a&&b" && dir gives echo "a&&b" ; dir.
std::string rewriteLegacyChain(std::string_view command) {
  std::vector<char32_t> runes;
  for (char32_t r : utf8::Runes(command)) runes.push_back(r);
  std::string out;
  out.reserve(command.size());
  char32_t open = 0;
  for (size_t i = 0; i < runes.size(); ++i) {
    char32_t r = runes[i];
    if (open != 0) {
      utf8::append(out, r);
      if (r == open) open = 0;
      continue;
    }
    if (r == U'"' || r == U'\'') {
      utf8::append(out, r);
      open = r;
      continue;
    }
    // Skipping the second character means "&&&" becomes ";&", and a single & or | is kept.
    if ((r == U'&' || r == U'|') && i + 1 < runes.size() && runes[i + 1] == r) {
      out += ';';
      ++i;
      continue;
    }
    utf8::append(out, r);
  }
  return out;
}

RunSpec commandRunSpec(const ShellRuntime& rt, const std::string& command, std::string dir) {
  RunSpec spec{rt.Path, rt.Args, std::move(dir)};
  std::string text = rt.LegacyPowerShell ? rewriteLegacyChain(command) : command;
  // For cmd the whole command is wrapped in one pair of quotes and marked verbatim, so /s /c
  // removes just those outer quotes: dir "a b" is passed as "dir "a b"".
  if (rt.QuotedCommandLine) {
    spec.args.push_back("\"" + text + "\"");
    spec.verbatim_command = true;
  } else {
    spec.args.push_back(std::move(text));
  }
  return spec;
}

// Every path returns the full length, so the reader never sees a short write. Example: limit 10, 8
// bytes kept, a 5-byte write keeps 2 and adds 3 to dropped.
size_t CappedWriter::Write(std::string_view bytes) {
  // Guards the subtraction: a buffer at or past the limit leaves no room.
  size_t room = limit > buf.size() ? limit - buf.size() : 0;
  if (room == 0) {
    dropped += bytes.size();
  } else if (room < bytes.size()) {
    buf.append(bytes.substr(0, room));
    dropped += bytes.size() - room;
  } else {
    buf.append(bytes);
  }
  return bytes.size();
}

RunOutcome runWithOutputCap(const ContextPtr& ctx, const RunSpec& spec) {
  platform::ProcessOptions opts;
  opts.program = spec.path;
  opts.args = spec.args;
  opts.dir = spec.dir;
  opts.extra_env = spec.env;
  // Writes are confined only when the spec carries writable roots.
  if (spec.writable) opts.confine = platform::WriteConfinement{*spec.writable};
  // Null stdin makes a command that waits for input see end of file instead of hanging; merged
  // output keeps stdout and stderr interleaved in one pipe.
  opts.stdin_mode = platform::StdinMode::Null;
  opts.output = platform::OutputMode::Merged;
  opts.verbatim_last_arg = spec.verbatim_command;
  auto started = platform::Process::Start(opts);
  // A start failure returns no output, the start error and zero dropped, before any thread exists.
  if (!started) return RunOutcome{std::string(), started.error(), 0};
  std::shared_ptr<platform::Process> proc(std::move(*started));

  auto cap = std::make_shared<Capture>();
  // Reads 64 KiB chunks until a read fails or returns 0, then sets eof and wakes waiters; its own
  // shared_ptr copies let it keep running after the call returns.
  std::thread reader([proc, cap] {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      auto n = proc->Read(platform::Stream::Stdout, buf.data(), buf.size());
      if (!n || *n == 0) break;
      std::lock_guard<std::mutex> lock(cap->mu);
      // After abandonment bytes are still read, keeping the pipe drained, but discarded.
      if (!cap->abandoned) cap->writer.Write(std::string_view(buf.data(), *n));
    }
    std::lock_guard<std::mutex> lock(cap->mu);
    cap->eof = true;
    cap->cv.notify_all();
  });

  auto waited = proc->Wait(ctx);
  std::optional<Error> err;
  bool cancelled = false;
  // A failed wait counts as cancellation; a non-zero exit becomes an ExitError, and the output is
  // kept in both cases.
  if (!waited) {
    err = waited.error();
    cancelled = true;
  } else if (!waited->success()) {
    err = platform::ExitError(*waited);
  }

  // The callback wakes the condition variable on cancellation so the wait below sees ctx->done()
  // before its deadline.
  std::optional<ContextCallback> wake;
  if (ctx) {
    wake.emplace(ctx, [cap] {
      std::lock_guard<std::mutex> lock(cap->mu);
      cap->cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(cap->mu);
  if (!cancelled) {
    // Background jobs of the program may still hold the pipe open.
    auto deadline = Clock::now() + kWaitDelay;
    while (!cap->eof) {
      if (ctx && ctx->done()) {
        cancelled = true;
        err = ctx->err().value_or(ErrCanceled);
        break;
      }
      if (cap->cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
  }
  // The lock is released around Kill and StopReading so the reader can still take mu to record
  // eof; the first wait after killing is limited to 2 s.
  if (cancelled) {
    lock.unlock();
    (void)proc->Kill();  // the group's stragglers too
    lock.lock();
    cap->cv.wait_for(lock, kWaitDelay, [&] { return cap->eof; });
    if (!cap->eof) {
      // Something that left the group still holds the pipe.
      lock.unlock();
      proc->StopReading();
      lock.lock();
      // This wait has no timeout: the call returns only once the reader has set eof.
      cap->cv.wait(lock, [&] { return cap->eof; });
    }
  }
  // The buffer is taken and abandoned set under mu, so a still-running reader cannot append to it
  // afterwards.
  bool finished = cap->eof;
  cap->abandoned = true;
  std::string raw = std::move(cap->writer.buf);
  size_t dropped = cap->writer.dropped;
  lock.unlock();
  wake.reset();
  // Joining happens only when eof was seen; otherwise the detached reader keeps shared ownership
  // of the process and capture.
  if (finished) {
    reader.join();
  } else {
    // Leave background jobs running; the reader drains their output until
    // they close the pipe, then releases the process.
    reader.detach();
  }
  // A capture cut at the cap may end mid-character, so it goes through decodeCutOutput instead of
  // the plain console decoder.
  std::string text = dropped > 0 ? platform::decodeCutOutput(raw) : platform::decodeConsoleOutput(raw);
  return RunOutcome{std::move(text), std::move(err), dropped};
}

std::string describeExit(const Error& error) {
  if (const auto* st = platform::AsExitStatus(error)) {
    // The first line stays exactly "[exit code: -1]": callers match it.
    if (st->signal != 0) return fmt::format("[exit code: -1]\n{}", st->String());
    return fmt::format("[exit code: {}]", st->code);
  }
  return error.text();
}

std::string tail(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::string();
  auto lines = split(t, "\n");
  size_t from = lines.size() > 15 ? lines.size() - 15 : 0;
  std::vector<std::string> last(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  return "\n" + join(last, "\n");
}

}  // namespace quorrin::tools::shell
