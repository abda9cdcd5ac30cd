// The stream filter: what the user sees must not depend on how the reply
// was cut into deltas. The input's first bytes choose the cut points, the
// rest is the reply; the reply fed whole and fed in those pieces must show
// the same text, give the same reasoning and find the same calls, in every
// dialect the reply scanner reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/stream_filter.hpp"

namespace {

struct Seen {
  std::string visible;
  std::string reasoning;
  std::vector<quorrin::agent::ParsedCall> calls;
};

// "read" is on offer, so the forms without markers can count too. Told
// which words may begin its name, the filter waits less, never differently.
Seen run(const std::vector<std::string_view>& pieces, bool name_start) {
  Seen s;
  quorrin::agent::KnownTool starts;
  if (name_start) starts = [](std::string_view w) { return std::string_view("read").starts_with(w); };
  quorrin::agent::DirectiveFilter f([&s](const std::string& v) { s.visible += v; },
                                    [&s](const std::string& r) { s.reasoning += r; },
                                    [](std::string_view name) { return name == "read"; }, starts);
  for (auto p : pieces) f.OnDelta(p);
  f.Flush();
  s.calls = f.Calls();
  return s;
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

  // One byte at a time, the hardest cutting.
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < reply.size(); ++i) bytes.push_back(std::string_view(reply).substr(i, 1));

  const Seen whole = run({reply}, false);
  for (int way = 0; way < 2; ++way) {
    const Seen s = run(way == 0 ? pieces : bytes, way == 0);
    if (s.visible != whole.visible || s.reasoning != whole.reasoning || s.calls != whole.calls) __builtin_trap();
    for (const auto& c : s.calls) {
      if (c.name.empty()) __builtin_trap();
    }
  }
  return 0;
}
