#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/signals_internal.hpp"

namespace quorrin::platform {

namespace {

int g_wake_write = -1;

// Async-signal-safe: one byte naming the signal, for the watcher.
void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_wake_write, &b, 1);
  errno = saved;
}

StopRequest requestOf(int sig) {
  if (sig == SIGINT) return StopRequest::Interrupt;
  // A hang-up: the terminal or the SSH session that started us has gone.
  if (sig == SIGHUP) return StopRequest::HangUp;
  return StopRequest::Terminate;
}

}  // namespace

void InstallProgramEnd(const ContextPtr& app) {
  if (!internal::InstallEndHooks(app)) return;
  // Caught by a handler that only wakes the watcher, rather than blocked
  // and waited for: a blocked mask is inherited by every process a thread
  // starts, and the toolkit's helper processes (which we do not start)
  // would then never end on these signals. Every wait of ours retries on
  // EINTR; SA_RESTART spares the rest.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the signals keep ending the process
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);      // a full pipe already holds a request
  g_wake_write = fds[1];
  std::thread([read_fd = fds[0]] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = ::read(read_fd, &b, 1);
      if (n == 1)
        internal::HandleStopRequest(requestOf(b));
      else if (n < 0 && errno != EINTR)
        return;
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace quorrin::platform
