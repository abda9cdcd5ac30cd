/*
 * Sends a whole buffer over a non-blocking socket and closes the waker's two handles.
 */
#include "host/front_socket.hpp"

namespace quorrin::host::sock {

bool send_all(Handle h, std::string_view data, std::chrono::milliseconds timeout) {
  size_t off = 0;
  while (off < data.size()) {
    Io io = send(h, data.data() + off, data.size() - off);
    if (io.n > 0) {
      off += static_cast<size_t>(io.n);
      continue;
    }
    // A full buffer waits for room up to the time-out, each time; zero bytes or an error gives up.
    if (io.n < 0 && io.again) {
      if (!wait(h, true, timeout)) return false;
      continue;
    }
    return false;
  }
  return true;
}

Waker::~Waker() {
  close(read_);
  close(write_);
}

}  // namespace quorrin::host::sock
