/*
 * Implements the loopback socket calls with POSIX sockets; a Socket holds a plain file descriptor
 * widened to intptr_t. Listen reports the port the system chose, and Accept, Receive, Send,
 * Shutdown and Close then work on the descriptors it and Accept return.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/raw_socket.hpp"

namespace quorrin::test::raw {

Socket Listen(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in `a` lets bind pick a free port, and getsockname then rewrites `a` so that sin_port
  // carries the chosen port for `*port`.
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

Socket Accept(Socket listener) {
  int c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

long Receive(Socket s, char* buf, std::size_t size, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // Each wait lasts at most 50 ms, so `stop` is checked again about twenty times a second. An
    // EINTR interruption simply polls again.
    int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) return ::recv(static_cast<int>(s), buf, size, 0);
  }
  return -1;
}

// MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE.
void Send(Socket s, std::string_view bytes) {
  (void)!::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void Shutdown(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void Close(Socket s) { ::close(static_cast<int>(s)); }

}  // namespace quorrin::test::raw
