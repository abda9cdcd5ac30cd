// Shell tool costs: process start overhead, and draining a large output
// through the bounded capture.
#include <sys/resource.h>

#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "tools/policy.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/shell/shell_tools.hpp"

namespace {

using namespace quorrin;
using namespace quorrin::tools;
using namespace quorrin::tools::shell;

long max_rss_kib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// One `true` through the shell tool: spawn bash, wait, collect.
void BM_ShellTrue(benchmark::State& state) {
  auto policy = NewPolicy("/tmp");
  Tool shell = MakeShellTool(policy);
  auto ctx = Context::background();
  for (auto _ : state) {
    ToolResult r = shell.Run(ctx, R"({"command":"true"})");
    if (r.error || r.output != "(no output)") state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShellTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// A command printing 200 MiB: the capture keeps 256 KiB and drains the rest.
void BM_ShellDrain200MiB(benchmark::State& state) {
  const int64_t bytes = 200LL << 20;
  ShellRuntime rt = detectShell();
  RunSpec spec{rt.Path, rt.Args, "/tmp"};
  spec.args.push_back("head -c " + std::to_string(bytes) + " /dev/zero");
  auto ctx = Context::background();
  long rss_before = max_rss_kib();
  size_t kept = 0, dropped = 0;
  for (auto _ : state) {
    RunOutcome run = runWithOutputCap(ctx, spec);
    if (run.error) state.SkipWithError(run.error->text().c_str());
    kept = run.output.size();
    dropped = run.dropped;
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["kept_bytes"] = static_cast<double>(kept);
  state.counters["dropped_bytes"] = static_cast<double>(dropped);
  state.counters["max_rss_growth_KiB"] = static_cast<double>(max_rss_kib() - rss_before);
}
BENCHMARK(BM_ShellDrain200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
