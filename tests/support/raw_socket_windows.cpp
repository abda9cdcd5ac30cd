/*
 * Implements the same loopback socket calls with Winsock, keeping each SOCKET handle in the
 * intptr_t Socket and turning it back through native(). Listen starts Winsock before it makes its
 * socket, so it has to run before any of the other calls. Those calls then use the handles
 * returned by Listen and Accept.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "support/raw_socket.hpp"

namespace quorrin::test::raw {

namespace {

SOCKET native(Socket s) { return static_cast<SOCKET>(s); }

}  // namespace

Socket Listen(int* port) {
  // Counted by Winsock: one start per server is harmless.
  WSADATA data;
  // A failed start leaves nothing to close, so this returns kNoSocket at once.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kNoSocket;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd, 16) != 0) {
    ::closesocket(fd);
    return kNoSocket;
  }
  *port = ntohs(a.sin_port);
  return static_cast<Socket>(fd);
}

Socket Accept(Socket listener) {
  SOCKET c = ::accept(native(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoSocket;
  BOOL one = TRUE;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Socket>(c);
}

long Receive(Socket s, char* buf, std::size_t size, const std::atomic<bool>& stop) {
  while (!stop) {
    WSAPOLLFD p{native(s), POLLRDNORM, 0};
    // WSAPoll waits 50 ms between checks of `stop`. Unlike the POSIX loop, any SOCKET_ERROR ends
    // the receive at once, with no retry.
    int ready = ::WSAPoll(&p, 1, 50);
    if (ready == SOCKET_ERROR) return -1;
    // recv takes an int length, so `size` is capped at INT_MAX bytes for a single read.
    if (ready > 0) return ::recv(native(s), buf, static_cast<int>(size < INT_MAX ? size : INT_MAX), 0);
  }
  return -1;
}

void Send(Socket s, std::string_view bytes) {
  ::send(native(s), bytes.data(), static_cast<int>(bytes.size()), 0);
}

void Shutdown(Socket s) { ::shutdown(native(s), SD_BOTH); }

void Close(Socket s) { ::closesocket(native(s)); }

}  // namespace quorrin::test::raw
