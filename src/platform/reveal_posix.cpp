/*
 * Shows a path through xdg-open and the session D-Bus without waiting for either. A directory goes
 * to xdg-open. A file is sent to FileManager1's ShowItems through gdbus, or through dbus-send when
 * gdbus is absent, and falls back to opening its folder. Every started process is handed to
 * internal::reap.
 */
#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/reveal.hpp"
#include "platform/reveal_internal.hpp"
#include "util/paths.hpp"

namespace quorrin::platform {

namespace {

// Output is discarded, so a client's reply or complaints never reach the program's terminal.
Result<std::unique_ptr<Process>> start_quiet(const std::string& program, std::vector<std::string> args) {
  ProcessOptions opts;
  opts.program = program;
  opts.args = std::move(args);
  opts.output = OutputMode::Null;
  return Process::Start(opts);
}

Status open_folder(const std::string& dir) {
  auto proc = start_quiet("xdg-open", {dir});
  if (!proc) return fail(proc.error());
  internal::reap(std::move(*proc));
  return {};
}

}  // namespace

Status revealPath(const std::string& path, bool is_dir) {
  if (is_dir) return open_folder(path);
  std::string folder = paths::dir(path);
  std::string uri = fileURI(path);
  // The FileManager1 interface selects the file; when no file manager
  // answers on the session bus the folder is opened instead.
  Result<std::unique_ptr<Process>> proc = fail("no D-Bus client");
  if (LookPath("gdbus")) {
    // fileURI turns a quote into %27, so the path cannot close the quoted GVariant string.
    proc = start_quiet("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                 "/org/freedesktop/FileManager1", "--method",
                                 "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""});
  } else if (LookPath("dbus-send")) {
    proc = start_quiet("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                     "array:string:" + uri, "string:"});
  }
  // This is reached with the initial failure when neither client is on the path, or when the
  // client cannot be started.
  if (!proc) return open_folder(folder);
  // The callback runs on the reaper thread after the client exits. An unsuccessful call opens the
  // folder instead, and that start's error is dropped.
  internal::reap(std::move(*proc), [folder](bool ok) {
    if (!ok) (void)open_folder(folder);
  });
  return {};
}

}  // namespace quorrin::platform
