// The lenient argument decoder: whatever the model writes, decoding ends
// with a record or an error, never a crash; a repaired text is valid where
// the original was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/args.hpp"

namespace quorrin::tools {
namespace {

struct Nested {
  std::string name;
  bool flag = false;
};
QUORRIN_ARGS(Nested, name, flag)

struct Everything {
  std::string file_path;
  int64_t offset = 0;
  int limit = 0;
  double ratio = 0;
  bool replace_all = false;
  std::optional<int64_t> maybe;
  std::vector<std::string> names;
  std::vector<Nested> edits;
  Json raw;
};
QUORRIN_ARGS(Everything, file_path, offset, limit, ratio, replace_all, maybe, names, edits, raw)

}  // namespace
}  // namespace quorrin::tools

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin::tools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = Args<Everything>(text);
  (void)r;
  auto [repaired, changed] = repairEscapes(text);
  if (!changed && repaired != text) __builtin_trap();  // "unchanged" must mean unchanged
  return 0;
}
