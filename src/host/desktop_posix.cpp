#include "host/desktop.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/process.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

bool IsWebURL(const std::string& url) {
  std::string lower = to_lower(url.substr(0, 8));
  auto rest = [&](size_t n) { return url.size() > n && url.find_first_of(" \t\r\n") == std::string::npos; };
  return (lower.rfind("http://", 0) == 0 && rest(7)) || (lower.rfind("https://", 0) == 0 && rest(8));
}

Status OpenInDesktop(const std::string& url) {
  if (!IsWebURL(url)) return fail("only http and https addresses are opened: " + url);
  if (!HasDisplay()) return fail("no desktop to open " + url + " in; open it in your browser");
  platform::ProcessOptions opts;
  opts.program = "xdg-open";
  opts.args = {url};
  opts.output = platform::OutputMode::Null;
  auto proc = platform::Process::Start(opts);
  if (!proc) return fail(Error::wrap("cannot open " + url, proc.error()));
  // Reaped on a thread of its own: the browser may keep xdg-open waiting.
  std::thread([p = std::move(*proc)]() mutable { (void)p->Wait(nullptr); }).detach();
  return {};
}

// ---- Stop signals: a self-pipe written by the handler --------------------

namespace {

std::atomic<int> g_pipe_write{-1};

void on_signal(int sig) {
  int fd = g_pipe_write.load();
  if (fd < 0) return;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = ::write(fd, &b, 1);
  (void)n;
}

}  // namespace

struct StopSignals::Impl {
  int fds[2] = {-1, -1};
  struct sigaction old_int {}, old_term {}, old_hup {};
};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {
  if (::pipe2(impl_->fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_pipe_write.store(impl_->fds[1]);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &impl_->old_int);
  ::sigaction(SIGTERM, &sa, &impl_->old_term);
  // A hang-up: the terminal or the SSH session that started it has gone.
  ::sigaction(SIGHUP, &sa, &impl_->old_hup);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &impl_->old_int, nullptr);
  ::sigaction(SIGTERM, &impl_->old_term, nullptr);
  ::sigaction(SIGHUP, &impl_->old_hup, nullptr);
  g_pipe_write.store(-1);
  for (int fd : impl_->fds)
    if (fd >= 0) ::close(fd);
}

int StopSignals::Wait() {
  if (impl_->fds[0] < 0) {
    // Without a pipe there is nothing to wait on but the signal itself.
    ::pause();
    return SIGTERM;
  }
  for (;;) {
    struct pollfd p {impl_->fds[0], POLLIN, 0};
    int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    unsigned char b = 0;
    if (::read(impl_->fds[0], &b, 1) == 1) return b;
  }
}

void StopSignals::Wake() {
  if (impl_->fds[1] < 0) return;
  unsigned char b = 0;
  ssize_t n = ::write(impl_->fds[1], &b, 1);
  (void)n;
}

}  // namespace quorrin::host
