#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "util/files.hpp"

namespace quorrin::platform {

namespace {

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::mutex interrupt_mu;
std::function<bool()>& interruptHandler() {
  static std::function<bool()> handler;
  return handler;
}

bool offerInterrupt() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(interrupt_mu);
    handler = interruptHandler();
  }
  return handler && handler();
}

}  // namespace

void SetInterruptHandler(std::function<bool()> handler) {
  std::lock_guard lock(interrupt_mu);
  interruptHandler() = std::move(handler);
}

void ReleaseChildrenAndFiles() noexcept {
  KillAllChildren();
  remove_unfinished_writes();
}

void EndProgram(int status) {
  ReleaseChildrenAndFiles();
  ::_exit(status);
}

void InstallProgramEnd(const ContextPtr& app) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  std::atexit(remove_unfinished_writes);
  static std::terminate_handler previous = std::set_terminate([] {
    remove_unfinished_writes();
    if (previous) previous();
    std::abort();
  });
  sigset_t set = ending_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([app, set] {
    int sig = 0;
    for (;;) {
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGINT && offerInterrupt()) continue;
      break;
    }
    // Children first: once the context is cancelled the code waiting on
    // them may start tearing down.
    ReleaseChildrenAndFiles();
    if (app) app->cancel();
    EndProgram(128 + sig);
  }).detach();
}

}  // namespace quorrin::platform
