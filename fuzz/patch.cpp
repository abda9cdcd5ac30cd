// The patch reader and the hunk applier: a patch of any shape, applied to a
// content of any shape, gives a result or an error, never a crash. The
// input is the content and the patch, separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/files/patch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin::tools::files;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view content = nul == std::string_view::npos ? std::string_view() : in.substr(0, nul);
  std::string_view patch = nul == std::string_view::npos ? in : in.substr(nul + 1);
  for (const auto& f : splitPatchFiles(patch)) {
    (void)parsePatchPath(f.oldPath);
    auto r = applyHunks(content, f.hunks);
    (void)r;
  }
  return 0;
}
