// A plain client socket to 127.0.0.1, for tests that write raw HTTP:
// slow or broken heads, pipelined requests, bodies cut short. The calls
// into the system's sockets are in loopback_socket_<system>.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorrin::test {

class LoopbackSocket {
 public:
  explicit LoopbackSocket(int port);
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& o) noexcept : s_(std::exchange(o.s_, kNone)), ok_(o.ok_) {}
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool ok() const { return ok_; }
  // Sends all of `s`; false when the peer is gone.
  bool send(std::string_view s) const;

  // Waits up to `wait` for bytes and appends what came to `out`: the count
  // appended, 0 when nothing came in time, -1 when the peer closed or the
  // connection broke.
  long receive(std::string& out, std::chrono::milliseconds wait) const;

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
    std::string scratch;
    while (more() && std::chrono::steady_clock::now() < until) {
      if (receive(out ? *out : scratch, std::chrono::milliseconds(100)) < 0) {
        if (closed) *closed = true;
        return;
      }
      scratch.clear();
    }
  }

  // The system's socket (a descriptor, or a Winsock SOCKET).
  static constexpr intptr_t kNone = -1;
  intptr_t s_ = kNone;
  bool ok_ = false;
};

}  // namespace quorrin::test
