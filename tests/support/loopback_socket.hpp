// A plain client socket to 127.0.0.1, for tests that write raw HTTP:
// slow or broken heads, pipelined requests, bodies cut short.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace quorrin::test {

class LoopbackSocket {
 public:
  explicit LoopbackSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(LoopbackSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ok_(o.ok_) {}
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  bool send(std::string_view s) const { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

  // Waits up to `limit` for the peer to close; true when it did.
  bool closed_by_peer(std::chrono::milliseconds limit) const {
    bool closed = false;
    read_while([] { return true; }, limit, &closed);
    return closed;
  }

  // What the peer sends until `until` appeared `times` times, it closed,
  // or `limit` passed.
  std::string read_until(std::string_view until, int times = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::string out;
    auto count = [&] {
      int n = 0;
      for (size_t p = out.find(until); p != std::string::npos; p = out.find(until, p + 1)) ++n;
      return n;
    };
    read_while([&] { return count() < times; }, limit, nullptr, &out);
    return out;
  }

 private:
  template <typename More>
  void read_while(More more, std::chrono::milliseconds limit, bool* closed, std::string* out = nullptr) const {
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (more() && std::chrono::steady_clock::now() < until) {
      struct pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return;
      }
      if (out) out->append(buf, size_t(n));
    }
  }

  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace quorrin::test
