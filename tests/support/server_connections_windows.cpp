#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/fake_chat_server.hpp"

namespace quorrin::test {

// Shuts down every socket of this process whose local port is `port`: the
// server's accepted connections, which an idle keep-alive would otherwise
// hold for the whole keep-alive time-out. Windows lists no sockets, but a
// socket is a handle, and handle values are small multiples of four: each
// is asked for its local address, and whatever is not a socket says so.
void ShutdownServerConnections(int port) {
  constexpr uintptr_t kLastHandle = 1 << 16;
  for (uintptr_t h = 4; h < kLastHandle; h += 4) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    SOCKET s = static_cast<SOCKET>(h);
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    int local = 0;
    if (addr.ss_family == AF_INET) {
      local = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      local = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    if (local == port) ::shutdown(s, SD_BOTH);
  }
}

}  // namespace quorrin::test
