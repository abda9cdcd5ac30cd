#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/signals_internal.hpp"
#include "util/files.hpp"

namespace quorrin::platform {

namespace {

struct Handlers {
  // Held while a handler runs, so a StopHandler's destructor waits for it.
  std::mutex mu;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<bool(StopRequest)>>> list;  // oldest first
  ContextPtr app;
};

// The status of the stop request that is ending the program, 0 while
// none is. Set before the application context is cancelled: the main
// thread, woken by that, may return from main before the watcher exits,
// and must then still end with this status rather than its own.
std::atomic<int> ending_status{0};

Handlers& handlers() {
  // Never destroyed: the watcher may still run while static destructors do.
  static auto* h = new Handlers;
  return *h;
}

}  // namespace

int StopStatus(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt: return 130;
    case StopRequest::Terminate: return 143;
    case StopRequest::HangUp: return 129;
  }
  return 143;
}

StopHandler::StopHandler(std::function<bool(StopRequest)> take) {
  Handlers& h = handlers();
  std::lock_guard lock(h.mu);
  id_ = h.next_id++;
  h.list.emplace_back(id_, std::move(take));
}

StopHandler::~StopHandler() {
  Handlers& h = handlers();
  std::lock_guard lock(h.mu);
  std::erase_if(h.list, [this](const auto& e) { return e.first == id_; });
}

struct StopWaiter::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<StopRequest> got;
};

StopWaiter::StopWaiter()
    : state_(std::make_shared<State>()), handler_([s = state_](StopRequest r) {
        {
          std::lock_guard lock(s->mu);
          if (!s->got) s->got = r;
        }
        s->cv.notify_all();
        return true;
      }) {}

StopRequest StopWaiter::Wait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->got.has_value(); });
  return *state_->got;
}

void ReleaseChildrenAndFiles() noexcept {
  KillAllChildren();
  remove_unfinished_writes();
}

void EndProgram(int status) {
  ReleaseChildrenAndFiles();
  std::_Exit(status);
}

namespace internal {

bool InstallEndHooks(const ContextPtr& app) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  {
    Handlers& h = handlers();
    std::lock_guard lock(h.mu);
    h.app = app;
  }
  std::atexit(remove_unfinished_writes);
  // (registered last, so it runs first)
  std::atexit([] {
    if (int status = ending_status.load()) EndProgram(status);
  });
  static std::terminate_handler previous = std::set_terminate([] {
    remove_unfinished_writes();
    if (previous) previous();
    std::abort();
  });
  return true;
}

void HandleStopRequest(StopRequest request) {
  ContextPtr app;
  {
    Handlers& h = handlers();
    std::lock_guard lock(h.mu);
    for (auto it = h.list.rbegin(); it != h.list.rend(); ++it) {
      if (it->second(request)) return;
    }
    app = h.app;
  }
  ending_status = StopStatus(request);
  // Children first: once the context is cancelled the code waiting on
  // them may start tearing down.
  ReleaseChildrenAndFiles();
  if (app) app->cancel();
  EndProgram(StopStatus(request));
}

}  // namespace internal

}  // namespace quorrin::platform
