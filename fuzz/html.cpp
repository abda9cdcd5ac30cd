// The HTML-to-text converter: any page gives text, never a crash; a page
// of valid UTF-8 gives valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/web/fetch.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  std::string_view page(reinterpret_cast<const char*>(data), size);
  (void)tools::web::looksLikeHTML(page);
  std::string text = tools::web::htmlToText(page);
  if (utf8::valid(page) && !utf8::valid(text)) __builtin_trap();
  return 0;
}
