// The stream filter: what the user sees must not depend on how the reply
// was cut into deltas. The input's first bytes choose the cut points, the
// rest is the reply; the reply fed whole and fed in those pieces must show
// the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/stream_filter.hpp"

namespace {

std::string visible(const std::vector<std::string_view>& pieces) {
  std::string out;
  quorrin::agent::DirectiveFilter f([&out](const std::string& s) { out += s; });
  for (auto p : pieces) f.OnDelta(p);
  f.Flush();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<size_t> cuts;
  const size_t ncuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t i = 0; i < ncuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 64));
  const std::string reply = fdp.ConsumeRemainingBytesAsString();

  std::vector<std::string_view> pieces;
  std::string_view rest(reply);
  for (size_t n : cuts) {
    if (rest.empty()) break;
    n = std::min(n, rest.size());
    pieces.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  pieces.push_back(rest);

  if (visible({reply}) != visible(pieces)) __builtin_trap();
  return 0;
}
