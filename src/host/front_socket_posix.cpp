/*
 * Implements the socket calls on POSIX descriptors: a Handle is cast to an int descriptor, and the
 * sockets and pipe made here are non-blocking and close-on-exec. Calls retry on EINTR, so callers
 * see only data, "would block" (Io::again) or failure. wait and poll_all wrap poll for one socket
 * with a deadline and for the loop's whole set. Sends use MSG_NOSIGNAL, so writing to a closed
 * peer returns an error instead of raising SIGPIPE. Waker is a pipe: poke makes its read end
 * readable so a poll returns, and drain empties it.
 */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "host/front_socket.hpp"
#include "util/errno_text.hpp"

namespace quorrin::host::sock {

namespace {

int fd_of(Handle h) { return static_cast<int>(h); }

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// The remaining time is recomputed on each pass, so an EINTR does not restart the full timeout.
// For example, a 1000 ms wait interrupted at 600 ms polls again for about 400 ms. Returns true on
// any event, including an error or hangup.
bool wait(Handle h, bool for_write, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    struct pollfd p{fd_of(h), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Entries with read false are polled for no events, but poll still reports errors and hangups on
// them. fds[i] matches entries[i]. An EINTR returns true with nothing ready, so the caller simply
// loops; other errors return false.
bool poll_all(std::vector<PollEntry>& entries, int timeout_ms) {
  std::vector<struct pollfd> fds;
  fds.reserve(entries.size());
  for (const auto& e : entries) fds.push_back({fd_of(e.h), static_cast<short>(e.read ? POLLIN : 0), 0});
  int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  if (rc < 0) {
    for (auto& e : entries) e.ready = false;
    return errno == EINTR;
  }
  // Any nonzero revents counts as ready, so the following recv sees the EOF or error.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].ready = fds[i].revents != 0;
  return true;
}

// n is 0 when the peer closed in order; -1 with again set means nothing has arrived yet.
Io recv(Handle h, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_of(h), buf, size, 0);
    if (n >= 0) return {static_cast<long>(n), false};
    if (errno == EINTR) continue;
    return {-1, would_block()};
  }
}

Io send(Handle h, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd_of(h), data, size, MSG_NOSIGNAL);
    if (n >= 0) return {static_cast<long>(n), false};
    if (errno == EINTR) continue;
    return {-1, would_block()};
  }
}

// One best-effort, non-blocking attempt: a short write or an error is ignored.
void send_now(Handle h, std::string_view data) {
  (void)!::send(fd_of(h), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void shutdown(Handle h, Shut how) {
  ::shutdown(fd_of(h), how == Shut::Read ? SHUT_RD : how == Shut::Write ? SHUT_WR : SHUT_RDWR);
}

void close(Handle h) {
  if (h != kNone) ::close(fd_of(h));
}

// Peeking leaves any data in place. A readable socket with data waiting gives false; only EOF or a
// real error gives true.
bool peer_closed(Handle h) {
  struct pollfd p{fd_of(h), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char b;
  ssize_t n = ::recv(fd_of(h), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EINTR && !would_block());
}

void no_delay(Handle h) {
  int one = 1;
  ::setsockopt(fd_of(h), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Accepted accept(Handle listener) {
  for (;;) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return {fd, false};
    if (errno == EINTR) continue;
    // out_of_handles is set only at the process or system descriptor limit, so the caller can free
    // one and retry; EAGAIN and other errors report false.
    return {kNone, errno == EMFILE || errno == ENFILE};
  }
}

// Port 0 binds any free port; getsockname reads back the port actually bound.
Result<Listener> listen_loopback(int port) {
  auto sys_fail = [&](const char* what) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}: {}", port, what, errno_text(errno)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_fail("socket");
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server share (and
  // split) a port already in use.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  // A failure of bind, listen or getsockname is reported as "bind". sys_fail reads errno before
  // close, which could overwrite it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    auto err = sys_fail("bind");
    ::close(fd);
    return err;
  }
  return Listener{fd, ntohs(addr.sin_port)};
}

Result<Waker> Waker::Make() {
  int p[2];
  // Both ends are non-blocking: poke never blocks on a full pipe (which is readable anyway), and
  // drain stops at EAGAIN.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot listen on 127.0.0.1: pipe: " + errno_text(errno));
  Waker w;
  w.read_ = p[0];
  w.write_ = p[1];
  return w;
}

void Waker::poke() {
  char b = 1;
  (void)!::write(fd_of(write_), &b, 1);
}

void Waker::drain() {
  char b[64];
  while (::read(fd_of(read_), b, sizeof b) > 0) {
  }
}

}  // namespace quorrin::host::sock
