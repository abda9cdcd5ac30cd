// The browser host's event path: Emit on one thread, an event stream
// reader over loopback on another (as a tab's EventSource), with chunks of
// a streamed reply's size.
//   BM_BrowserEvents        events per second through the host
//   BM_BrowserEmitLatency   Emit to the reader's handler, one event at a time
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "host/browser_host.hpp"
#include "support/sse_client.hpp"

namespace {

using namespace quorrin;
using Clock = std::chrono::steady_clock;

std::unique_ptr<host::BrowserServer> server() {
  host::ServeOptions opts;
  opts.is_operation = [](const std::string&) { return false; };
  auto s = host::BrowserServer::Start([](const std::string&, const Json&) { return app::CallResult{}; }, opts);
  if (!s) std::abort();
  return std::move(*s);
}

Json chunk(int64_t n) {
  return Json{{"id", "6f1c2a1e-bench"}, {"delta", "a few words of a reply "}, {"done", false}, {"error", ""},
              {"seq", n}};
}

void BM_BrowserEvents(benchmark::State& state) {
  auto s = server();
  const int64_t batch = state.range(0);
  test::SseClient tab(s->port(), s->token());
  if (tab.opened() != 200) state.SkipWithError("no event stream");
  int64_t sent = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) s->host()->Emit("agent:stream", chunk(sent++));
    if (tab.wait_count(static_cast<size_t>(sent), std::chrono::seconds(30)) < static_cast<size_t>(sent))
      state.SkipWithError("events were lost");
  }
  state.SetItemsProcessed(sent);
  s->Stop();
}
BENCHMARK(BM_BrowserEvents)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowserEmitLatency(benchmark::State& state) {
  auto s = server();
  test::SseClient tab(s->port(), s->token());
  if (tab.opened() != 200) state.SkipWithError("no event stream");
  size_t seen = 0;
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    s->host()->Emit("agent:stream", chunk(static_cast<int64_t>(seen)));
    if (tab.wait_count(++seen) < seen) state.SkipWithError("event lost");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  s->Stop();
}
BENCHMARK(BM_BrowserEmitLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
