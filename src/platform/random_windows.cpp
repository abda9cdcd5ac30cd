/*
 * Fills the caller's buffer from the system's preferred generator, and the first failing call
 * returns the system's error text with earlier chunks already written.
 */
#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "platform/random.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

Status RandomBytes(void* buf, std::size_t n) {
  // The system's preferred generator: no algorithm handle to open first.
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // Each call asks for at most 2^30 bytes so the length fits a ULONG, so a 3 GiB request takes
    // three calls.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) {
      return fail("cannot draw random bytes: " + windows::error_text(static_cast<unsigned long>(st)));
    }
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace quorrin::platform
