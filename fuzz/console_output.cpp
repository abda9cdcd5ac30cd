// Decoding what a command printed: any bytes become valid UTF-8 text,
// never a crash, and valid UTF-8 without replacement characters is
// returned as it is or converted to valid text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepage.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!utf8::valid(platform::decodeConsoleOutput(bytes))) __builtin_trap();
  if (!utf8::valid(platform::decodeCutOutput(bytes))) __builtin_trap();
  (void)platform::longestDoubleByteRun(bytes);
  return 0;
}
