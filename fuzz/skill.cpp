// The SKILL.md reader: front matter and first paragraph of any text, never
// a crash, and the description it would show is valid UTF-8 when the text
// is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "skills/skill.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [meta, body] = skills::splitFrontmatter(text);
  std::string para = skills::firstParagraph(body);
  if (utf8::valid(text) && !utf8::valid(para)) __builtin_trap();
  for (const auto& [k, v] : meta) {
    if (utf8::valid(text) && !utf8::valid(v)) __builtin_trap();
  }
  return 0;
}
