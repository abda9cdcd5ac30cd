#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_socket.hpp"

namespace quorrin::test {

LoopbackSocket::LoopbackSocket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  s_ = fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

LoopbackSocket::~LoopbackSocket() {
  if (s_ != kNone) ::close(static_cast<int>(s_));
}

bool LoopbackSocket::send(std::string_view s) const {
  // A partial write counts as failure; MSG_NOSIGNAL makes a closed peer give false instead of
  // raising SIGPIPE.
  return ::send(static_cast<int>(s_), s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
}

long LoopbackSocket::receive(std::string& out, std::chrono::milliseconds wait) const {
  struct pollfd p{static_cast<int>(s_), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
  char buf[4096];
  ssize_t n = ::recv(static_cast<int>(s_), buf, sizeof buf, 0);
  // Zero means the peer closed; that and an error both give -1.
  if (n <= 0) return -1;
  out.append(buf, size_t(n));
  return n;
}

}  // namespace quorrin::test
