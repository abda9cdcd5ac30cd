// The event-stream parser: any body, cut anywhere, gives the same events as
// the body fed whole (or fails the same way), and never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "llm/sse.hpp"

namespace {

struct Run {
  std::vector<std::string> events;
  bool failed = false;
};

Run parse(const std::vector<std::string_view>& pieces) {
  Run r;
  quorrin::llm::SseParser p(4096);
  auto on = [&r](const quorrin::llm::SseEvent& ev) {
    r.events.push_back(ev.event + "\x1f" + ev.data + "\x1f" + ev.id);
    return true;
  };
  for (auto piece : pieces) {
    if (!p.feed(piece, on)) {
      r.failed = true;
      return r;
    }
  }
  if (!p.finish(on)) r.failed = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const size_t step = fdp.ConsumeIntegralInRange<size_t>(1, 16);
  const std::string body = fdp.ConsumeRemainingBytesAsString();
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i < body.size(); i += step) pieces.push_back(std::string_view(body).substr(i, step));
  Run whole = parse({body});
  Run cut = parse(pieces);
  if (whole.failed != cut.failed) __builtin_trap();
  if (!whole.failed && whole.events != cut.events) __builtin_trap();
  return 0;
}
