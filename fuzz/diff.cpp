// The line diff: any two texts give a preview whose counts agree with its
// lines, never a crash. The input is the two texts separated by the first
// NUL byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/files/diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin::tools::files;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view a = nul == std::string_view::npos ? in : in.substr(0, nul);
  std::string_view b = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto lines = diffLines(a, b, 3);
  if (lines.size() > kDiffMaxPreview + 1) __builtin_trap();
  auto [added, removed] = countChanges(lines);
  if (added < 0 || removed < 0) __builtin_trap();
  if (a == b && (added != 0 || removed != 0)) __builtin_trap();
  (void)lineCount(a);
  return 0;
}
