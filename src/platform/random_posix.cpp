#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random.hpp"

namespace quorrin::platform {

Status RandomBytes(void* buf, std::size_t n) {
  // The kernel's generator directly: no library to load and seed first.
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot draw random bytes: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace quorrin::platform
