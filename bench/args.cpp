// Lenient argument decoding on large inputs: a 1 MiB argument as clean
// JSON, wrapped in prose, and with raw line breaks that need repair.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/args.hpp"

namespace {

struct WriteArgs {
  std::string path;
  std::string content;
};
QUORRIN_ARGS(WriteArgs, path, content)

std::string body(bool raw_breaks) {
  std::string line = "  some source text with \\\"quotes\\\" and a tab\\t and more words here";
  std::string out;
  while (out.size() < (1 << 20)) {
    out += line;
    // With raw_breaks a literal line break lands inside the JSON string, which JSON forbids, so
    // the decoder must repair it; otherwise the escaped \n keeps it valid. The loop stops once out
    // reaches 1 MiB, so it overshoots by under one line.
    out += raw_breaks ? "\n" : "\\n";
  }
  return out;
}

// Decodes raw afresh on each iteration; a failed decode marks the run skipped, and throughput
// counts raw bytes.
void run(benchmark::State& state, const std::string& raw) {
  for (auto _ : state) {
    auto r = quorrin::tools::Args<WriteArgs>(raw);
    if (r.error) state.SkipWithError(r.error->text().c_str());
    benchmark::DoNotOptimize(r.value.content.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}

void BM_ArgsCleanJSON(benchmark::State& state) {
  run(state, "{\"path\":\"a.txt\",\"content\":\"" + body(false) + "\"}");
}
void BM_ArgsInProse(benchmark::State& state) {
  run(state, "Here you go:\n```json\n{\"path\":\"a.txt\",\"content\":\"" + body(false) + "\"}\n```\nDone.");
}
void BM_ArgsRepair(benchmark::State& state) {
  // The path holds single backslashes before U and a, which are not valid JSON escapes, so this
  // case needs repair in two places.
  run(state, "{\"path\":\"C:\\Users\\a.txt\",\"content\":\"" + body(true) + "\"}");
}

BENCHMARK(BM_ArgsCleanJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgsInProse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgsRepair)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
