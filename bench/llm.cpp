// Streaming throughput of the chat client: the SSE parser alone, and the
// whole path from the socket to OnDelta against the in-process fake server.
#include <benchmark/benchmark.h>

#include <string>

#include "llm/client.hpp"
#include "llm/sse.hpp"
#include "support/fake_chat_server.hpp"

namespace {

using namespace quorrin;

// A realistic reply: `n` content chunks of a few words each, as endpoints
// stream them, about `total` bytes of SSE in all.
std::string replyBody(std::size_t total) {
  test::FakeReply r = test::FakeReply::stream();
  const std::string words = "The quick brown fox jumps over the lazy dog. 你好，世界。";
  std::size_t n = 0;
  std::size_t size = 0;
  while (size < total) {
    std::size_t before = r.pieces.size();
    r.delta(words.substr(0, 8 + (n++ % 24)));
    for (std::size_t i = before; i < r.pieces.size(); ++i) size += r.pieces[i].bytes.size();
  }
  return r.body();
}

const std::string& body1M() {
  static const std::string* b = [] {
    const std::string piece = "The quick brown fox jumps over the lazy dog. ";
    std::string one;
    {
      test::FakeReply c = test::FakeReply::stream();
      c.delta(piece).without_done();
      one = c.body();
    }
    auto* s = new std::string();
    while (s->size() < (1u << 20)) *s += one;
    *s += "data: [DONE]\n\n";
    return s;
  }();
  return *b;
}

void BM_SseParse(benchmark::State& state) {
  const std::string& body = body1M();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    llm::SseParser p;
    auto h = [&](const llm::SseEvent& e) {
      benchmark::DoNotOptimize(e.data.data());
      ++events;
      return true;
    };
    for (std::size_t pos = 0; pos < body.size(); pos += piece) {
      (void)p.feed(std::string_view(body).substr(pos, piece), h);
    }
    (void)p.finish(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseParse)->Arg(1)->Arg(64)->Arg(16384);

// From the socket to OnDelta: HTTP, SSE framing, JSON decoding of each
// chunk and the callback, over loopback.
void BM_ClientStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  test::FakeChatServer server;
  test::FakeReply reply = test::FakeReply::stream().raw(size == (1u << 20) ? body1M() : replyBody(size)).without_done();
  reply.split_every(16384);
  const std::size_t wire = reply.body().size();
  server.set_default(reply);
  auto client = llm::NewClient(server.base_url(), "k", "m", 0);
  if (!client) {
    state.SkipWithError("client");
    return;
  }
  auto ctx = Context::background();
  std::size_t delta_bytes = 0;
  for (auto _ : state) {
    auto st = (*client)->ChatStream(ctx, "x", [&](const std::string& s) { delta_bytes += s.size(); });
    if (!st) {
      state.SkipWithError(st.error().text().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
  state.counters["delta_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(delta_bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClientStream)->Arg(1 << 20)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Request latency for a short reply (connection reused).
void BM_ClientShortReply(benchmark::State& state) {
  test::FakeChatServer server;
  server.set_default(test::FakeReply::text("Hello there, how can I help?", 4).usage(10, 7, 17));
  auto client = llm::NewClient(server.base_url(), "k", "m", 0);
  auto ctx = Context::background();
  for (auto _ : state) {
    auto res = (*client)->Chat(ctx, "hi");
    benchmark::DoNotOptimize(res.text.data());
  }
}
BENCHMARK(BM_ClientShortReply)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
