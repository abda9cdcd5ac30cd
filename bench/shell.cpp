// Shell tool costs: process start overhead, and draining a large output
// through the bounded capture.
#include <sys/resource.h>

#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/process.hpp"
#include "platform/sandbox.hpp"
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

// The cost of the kernel sandbox per child: /bin/true started and reaped
// directly, without (arg 0) and with (arg 1) a workspace-write ruleset of
// the usual size (workspace, TMPDIR, two cache folders). The difference
// of the two is what confinement adds to every command.
void BM_StartTrue(benchmark::State& state) {
  const bool confined = state.range(0) == 1;
  if (confined && !platform::SandboxSupport().enforced()) {
    state.SkipWithError("the kernel offers no Landlock");
    return;
  }
  platform::ProcessOptions opts;
  opts.program = "/bin/true";
  opts.output = platform::OutputMode::Null;
  if (confined) opts.confine = platform::WriteConfinement{{"/tmp", "/var/tmp", "/root/.cache", "/root/.npm"}};
  // The children's CPU time too: the ruleset is enforced on their side.
  auto children_us = [] {
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  };
  double before = children_us();
  for (auto _ : state) {
    auto p = platform::Process::Start(opts);
    if (!p) {
      state.SkipWithError(p.error().text().c_str());
      break;
    }
    auto st = (*p)->Wait(nullptr);
    benchmark::DoNotOptimize(st);
  }
  state.counters["child_cpu_us"] = (children_us() - before) / static_cast<double>(state.iterations());
  state.SetLabel(confined ? "Landlock ABI " + std::to_string(platform::SandboxSupport().abi) : "unconfined");
}
BENCHMARK(BM_StartTrue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
