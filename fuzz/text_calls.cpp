// The parsers of calls written into reply text: any reply parses without a
// crash, and every call found has a name and is gone from the stripped
// text's "TOOL:" lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/text_calls.hpp"
#include "util/strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin::agent;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& c : parseToolCalls(text)) {
    if (c.name.empty()) __builtin_trap();
  }
  (void)parseDSMLCalls(text);
  (void)parseTextCalls(text);
  std::string stripped = stripToolCall(text);
  for (std::string_view line : quorrin::split_lines_view(stripped)) {
    if (quorrin::trim(line).rfind("TOOL:", 0) == 0) __builtin_trap();
  }
  (void)looksLikeRawCall(text);
  (void)removeCallBlocks(text);
  return 0;
}
