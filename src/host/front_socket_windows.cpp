// The connection loop's sockets on Winsock. Winsock has no EINTR and no
// SIGPIPE; sockets are handles, which child processes would inherit
// unless told otherwise, so every socket here is made non-inheritable.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>


#include <fmt/format.h>

#include "host/front_socket.hpp"
#include "util/windows_text.hpp"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace quorrin::host::sock {

namespace {

SOCKET s_of(Handle h) { return static_cast<SOCKET>(h); }

// Winsock is started once for the process and stays up: the loop may run
// again later (a new browser host).
bool started() {
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

SOCKET make_socket(int type, int protocol) {
  if (!started()) return INVALID_SOCKET;
  SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return s;
}

std::string last_error() { return windows::error_text(static_cast<unsigned long>(::WSAGetLastError())); }

int clamp_len(size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<int>(n); }

}  // namespace

bool wait(Handle h, bool for_write, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{s_of(h), static_cast<SHORT>(for_write ? POLLOUT : POLLIN), 0};
  auto ms = timeout.count() < 0 ? 0 : timeout.count() > 0x7fffffff ? 0x7fffffff : static_cast<INT>(timeout.count());
  return ::WSAPoll(&p, 1, ms) > 0;
}

bool poll_all(std::vector<PollEntry>& entries, int timeout_ms) {
  // WSAPoll takes only entries that wait for something: one that waits for
  // nothing is left out (it is not ready).
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> index;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].ready = false;
    if (!entries[i].read) continue;
    fds.push_back({s_of(entries[i].h), POLLIN, 0});
    index.push_back(i);
  }
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(timeout_ms));
    return true;
  }
  int rc = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (rc < 0) return false;
  for (size_t k = 0; k < fds.size(); ++k) entries[index[k]].ready = fds[k].revents != 0;
  return true;
}

Io recv(Handle h, char* buf, size_t size) {
  int n = ::recv(s_of(h), buf, clamp_len(size), 0);
  if (n >= 0) return {n, false};
  return {-1, ::WSAGetLastError() == WSAEWOULDBLOCK};
}

Io send(Handle h, const char* data, size_t size) {
  int n = ::send(s_of(h), data, clamp_len(size), 0);
  if (n >= 0) return {n, false};
  return {-1, ::WSAGetLastError() == WSAEWOULDBLOCK};
}

// The sockets are non-blocking already: a plain send takes what fits.
void send_now(Handle h, std::string_view data) { (void)::send(s_of(h), data.data(), clamp_len(data.size()), 0); }

void shutdown(Handle h, Shut how) {
  ::shutdown(s_of(h), how == Shut::Read ? SD_RECEIVE : how == Shut::Write ? SD_SEND : SD_BOTH);
}

void close(Handle h) {
  if (h != kNone) ::closesocket(s_of(h));
}

bool peer_closed(Handle h) {
  WSAPOLLFD p{s_of(h), POLLIN, 0};
  if (::WSAPoll(&p, 1, 0) <= 0) return false;
  char b;
  int n = ::recv(s_of(h), &b, 1, MSG_PEEK);
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

void no_delay(Handle h) {
  BOOL one = TRUE;
  ::setsockopt(s_of(h), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

Accepted accept(Handle listener) {
  SOCKET s = ::accept(s_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    int err = ::WSAGetLastError();
    return {kNone, err == WSAEMFILE || err == WSAENOBUFS};
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return {static_cast<Handle>(s), false};
}

Result<Listener> listen_loopback(int port) {
  auto sys_fail = [&](const char* what) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}: {}", port, what, last_error()));
  };
  SOCKET s = make_socket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return sys_fail("socket");
  // Exclusive use: on Windows SO_REUSEADDR would let another program bind
  // the same port and take our connections.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  int len = sizeof addr;
  const char* step = nullptr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) step = "bind";
  else if (::listen(s, SOMAXCONN) != 0) step = "listen";
  else if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) step = "getsockname";
  if (step) {
    auto err = sys_fail(step);
    ::closesocket(s);
    return err;
  }
  return Listener{static_cast<Handle>(s), ntohs(addr.sin_port)};
}

// Winsock has no pipe to poll: two loopback datagram sockets connected to
// each other (so nothing else can reach the reading one) stand in.
Result<Waker> Waker::Make() {
  Waker w;
  SOCKET a = make_socket(SOCK_DGRAM, IPPROTO_UDP);
  w.read_ = a == INVALID_SOCKET ? kNone : static_cast<Handle>(a);
  SOCKET b = make_socket(SOCK_DGRAM, IPPROTO_UDP);
  w.write_ = b == INVALID_SOCKET ? kNone : static_cast<Handle>(b);
  if (a == INVALID_SOCKET || b == INVALID_SOCKET) return fail("cannot listen on 127.0.0.1: wake socket: " + last_error());
  sockaddr_in addr_a{}, addr_b{};
  for (auto* addr : {&addr_a, &addr_b}) {
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  int la = sizeof addr_a, lb = sizeof addr_b;
  if (::bind(a, reinterpret_cast<sockaddr*>(&addr_a), sizeof addr_a) != 0 ||
      ::bind(b, reinterpret_cast<sockaddr*>(&addr_b), sizeof addr_b) != 0 ||
      ::getsockname(a, reinterpret_cast<sockaddr*>(&addr_a), &la) != 0 ||
      ::getsockname(b, reinterpret_cast<sockaddr*>(&addr_b), &lb) != 0 ||
      ::connect(a, reinterpret_cast<sockaddr*>(&addr_b), sizeof addr_b) != 0 ||
      ::connect(b, reinterpret_cast<sockaddr*>(&addr_a), sizeof addr_a) != 0)
    return fail("cannot listen on 127.0.0.1: wake socket: " + last_error());
  return w;
}

void Waker::poke() {
  char b = 1;
  (void)::send(s_of(write_), &b, 1, 0);
}

void Waker::drain() {
  char b[64];
  while (::recv(s_of(read_), b, sizeof b, 0) > 0) {
  }
}

}  // namespace quorrin::host::sock
