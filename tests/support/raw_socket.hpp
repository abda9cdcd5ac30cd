// The few socket calls a raw loopback server needs, the same on every
// system (raw_socket_posix.cpp, raw_socket_windows.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorrin::test::raw {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port of the system's choice, which
// goes to `*port`; kNoSocket when none could be made.
Socket Listen(int* port);
// The next connection, with Nagle's delay off; kNoSocket once `listener`
// is shut down or closed.
Socket Accept(Socket listener);
// Bytes received, 0 at the peer's end, below 0 on failure or once `stop`
// is set (looked at every 50 ms: a socket shut down by another thread does
// not wake a blocked receive everywhere).
long Receive(Socket s, char* buf, std::size_t size, const std::atomic<bool>& stop);
// Writes what it can; a peer gone is no failure here.
void Send(Socket s, std::string_view bytes);
// Ends both directions, waking a thread blocked on the socket.
void Shutdown(Socket s);
void Close(Socket s);

}  // namespace quorrin::test::raw
