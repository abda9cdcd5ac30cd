#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "support/loopback_socket.hpp"

namespace quorrin::test {

namespace {

// Winsock counts its users: one more for the life of the test program.
void start_winsock() {
  // The static's initializer runs WSAStartup only on the first call; later sockets reuse that
  // result.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET sock(intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

LoopbackSocket::LoopbackSocket(int port) {
  start_winsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  s_ = static_cast<intptr_t>(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

LoopbackSocket::~LoopbackSocket() {
  if (s_ != kNone) ::closesocket(sock(s_));
}

bool LoopbackSocket::send(std::string_view s) const {
  // send takes an int length: a large buffer goes in parts.
  while (!s.empty()) {
    // Each part is at most 2^30 bytes, below INT_MAX; send may take fewer, so the loop advances by
    // what it reports.
    int part = static_cast<int>(std::min<size_t>(s.size(), 1 << 30));
    int n = ::send(sock(s_), s.data(), part, 0);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long LoopbackSocket::receive(std::string& out, std::chrono::milliseconds wait) const {
  WSAPOLLFD p{sock(s_), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, static_cast<INT>(wait.count())) <= 0) return 0;
  char buf[4096];
  int n = ::recv(sock(s_), buf, sizeof buf, 0);
  if (n <= 0) return -1;
  out.append(buf, size_t(n));
  return n;
}

}  // namespace quorrin::test
