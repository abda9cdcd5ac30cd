#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/reveal.hpp"
#include "util/paths.hpp"

namespace quorrin::platform {

namespace {

Result<std::unique_ptr<Process>> start_quiet(const std::string& program, std::vector<std::string> args) {
  ProcessOptions opts;
  opts.program = program;
  opts.args = std::move(args);
  opts.output = OutputMode::Null;
  return Process::Start(opts);
}

struct Reapers {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
Reapers& reapers() {
  static Reapers r;
  return r;
}

// Reaps the child on its own thread; its outcome is only used to decide
// on the fallback.
void reap(std::unique_ptr<Process> proc, std::function<void(bool ok)> then = nullptr) {
  {
    std::lock_guard lock(reapers().mu);
    ++reapers().running;
  }
  std::thread([p = std::move(proc), then = std::move(then)]() mutable {
    auto st = p->Wait(nullptr);
    bool ok = st && st->success();
    p.reset();
    if (then) then(ok);
    {
      std::lock_guard lock(reapers().mu);
      --reapers().running;
    }
    reapers().cv.notify_all();
  }).detach();
}

Status open_folder(const std::string& dir) {
  auto proc = start_quiet("xdg-open", {dir});
  if (!proc) return fail(proc.error());
  reap(std::move(*proc));
  return {};
}

}  // namespace

void waitForReveals() {
  std::unique_lock lock(reapers().mu);
  reapers().cv.wait(lock, [] { return reapers().running == 0; });
}

std::string fileURI(const std::string& abs_path) {
  std::string out = "file://";
  for (unsigned char c : abs_path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Status revealPath(const std::string& path, bool is_dir) {
  if (is_dir) return open_folder(path);
  std::string folder = paths::dir(path);
  std::string uri = fileURI(path);
  // The FileManager1 interface selects the file; when no file manager
  // answers on the session bus the folder is opened instead.
  Result<std::unique_ptr<Process>> proc = fail("no D-Bus client");
  if (LookPath("gdbus")) {
    proc = start_quiet("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                 "/org/freedesktop/FileManager1", "--method",
                                 "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""});
  } else if (LookPath("dbus-send")) {
    proc = start_quiet("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                     "array:string:" + uri, "string:"});
  }
  if (!proc) return open_folder(folder);
  reap(std::move(*proc), [folder](bool ok) {
    if (!ok) (void)open_folder(folder);
  });
  return {};
}

}  // namespace quorrin::platform
