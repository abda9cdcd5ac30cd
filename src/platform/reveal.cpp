// What showing a path in the file manager does on every system: the
// started file manager is reaped on a thread of its own.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/reveal.hpp"
#include "platform/reveal_internal.hpp"

namespace quorrin::platform {

namespace {

struct Reapers {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};
Reapers& reapers() {
  static Reapers r;
  return r;
}

}  // namespace

namespace internal {

void reap(std::unique_ptr<Process> proc, std::function<void(bool ok)> then) {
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

}  // namespace internal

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

}  // namespace quorrin::platform
