// Reading the model's shell argument: the command from a JSON object, a
// bare line or a broken object, the prefix stripping and the chain
// rewriting, never a crash; the rewriting keeps valid UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/shell/shell_runtime.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string cmd = tools::shell::shellCommand(raw);
  (void)tools::shell::salvageCommandField(raw);
  (void)tools::shell::stripShellPrefix(raw);
  std::string chain = tools::shell::rewriteLegacyChain(raw);
  if (!utf8::valid(chain)) __builtin_trap();
  (void)tools::shell::tail(cmd);
  return 0;
}
