// Parsing outside JSON: never a crash, never a nesting deeper than the
// bound, and what parses dumps to a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json.hpp"

namespace {

int depthOf(const quorrin::Json& j) {
  if (!j.is_structured()) return 0;
  int deepest = 0;
  for (const auto& v : j) {
    int d = depthOf(v);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  auto j = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  if (depthOf(*j) > kMaxJsonDepth) __builtin_trap();
  std::string text = dump_json(*j);
  auto again = parse_json(text);
  if (!again || dump_json(*again) != text) __builtin_trap();
  (void)json_int(*j, "n");
  return 0;
}
