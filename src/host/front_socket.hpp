// The few socket calls the browser host's connection loop makes
// (http_front_loop.cpp), over POSIX sockets (front_socket_posix.cpp) or
// Winsock (front_socket_windows.cpp). Every socket here is non-blocking
// and not inherited by child processes; every call retries on EINTR.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace quorrin::host::sock {

// A socket: a descriptor on POSIX, a SOCKET on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// Waits until `h` is readable (or writable); false on time-out or error.
bool wait(Handle h, bool for_write, std::chrono::milliseconds timeout);

struct PollEntry {
  Handle h = kNone;
  bool read = true;    // wait for input (else: only errors and hang-ups)
  bool ready = false;  // set by poll_all: something happened
};
// Waits on every entry for at most `timeout_ms`; false on an error other
// than an interruption.
bool poll_all(std::vector<PollEntry>& entries, int timeout_ms);

// What a receive or send did: `n` bytes (0 from recv: the peer closed), or
// nothing yet (`again`), or a failure (n < 0, !again).
struct Io {
  long n = -1;
  bool again = false;
};
Io recv(Handle h, char* buf, size_t size);
Io send(Handle h, const char* data, size_t size);  // never raises SIGPIPE

// Sends what fits now and drops the rest (a last short reply).
void send_now(Handle h, std::string_view data);
// Sends all of `data`, waiting for room at most `timeout` each time.
bool send_all(Handle h, std::string_view data, std::chrono::milliseconds timeout);

enum class Shut { Read, Write, Both };
void shutdown(Handle h, Shut how);
void close(Handle h);
// True when the peer has closed its end (or the connection failed): a
// quiet stream's listener that left is seen without waiting for a write.
bool peer_closed(Handle h);
void no_delay(Handle h);

// The next pending connection of `listener`, non-blocking; kNone with
// `out_of_handles` when the process has no descriptors left, kNone alone
// when nothing is pending (or any other failure).
struct Accepted {
  Handle h = kNone;
  bool out_of_handles = false;
};
Accepted accept(Handle listener);

// A listening socket on 127.0.0.1:`port` (0: any free port), with the port
// it got. The port cannot be shared with another listener.
struct Listener {
  Handle h = kNone;
  int port = 0;
};
Result<Listener> listen_loopback(int port);

// Wakes a poll_all from another thread: `h` becomes readable after poke()
// until drain().
class Waker {
 public:
  static Result<Waker> Make();
  Waker() = default;
  Waker(Waker&& o) noexcept : read_(o.read_), write_(o.write_) { o.read_ = o.write_ = kNone; }
  Waker& operator=(Waker&& o) noexcept {
    std::swap(read_, o.read_);
    std::swap(write_, o.write_);
    return *this;
  }
  Waker(const Waker&) = delete;
  ~Waker();
  Handle handle() const { return read_; }
  void poke();
  void drain();

 private:
  Handle read_ = kNone;
  Handle write_ = kNone;
};

}  // namespace quorrin::host::sock
