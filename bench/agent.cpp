// Agent engine: the streaming call filter and the text-call parser on a
// 1 MiB reply, and one full tool round of the agent against the loopback
// fake chat server.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/agent.hpp"
#include "agent/stream_filter.hpp"
#include "agent/text_calls.hpp"
#include "llm/client.hpp"
#include "support/fake_chat_server.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"

namespace {

using namespace quorrin;

// About 1 MiB of a realistic reply: prose lines with a "TOOL:" call whose
// JSON spans lines and a markup call every few paragraphs.
const std::string& reply1MiB() {
  static const std::string text = [] {
    std::string s;
    int i = 0;
    while (s.size() < (1 << 20)) {
      s += "Line " + std::to_string(i) + ": the parser reads the file and checks every field before it writes.\n";
      if (i % 20 == 5) s += "TOOL:read {\n  \"file_path\": \"src/file_" + std::to_string(i) + ".go\",\n  \"limit\": 20}\n";
      if (i % 20 == 15) {
        s += "<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"grep\">\n<｜DSML｜parameter name=\"pattern\">func "
             "main</｜DSML｜parameter>\n</｜DSML｜invoke>\n</｜DSML｜function_calls>\n";
      }
      ++i;
    }
    return s;
  }();
  return text;
}

// A field of /proc/self/status in KiB: "VmHWM:" (peak) or "VmRSS:" (now).
int64_t statusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  }
  return 0;
}

void BM_StreamFilter(benchmark::State& state) {
  const std::string& text = reply1MiB();
  const size_t delta = static_cast<size_t>(state.range(0));
  size_t visible = 0;
  for (auto _ : state) {
    visible = 0;
    agent::DirectiveFilter f([&](const std::string& s) { visible += s.size(); });
    for (size_t pos = 0; pos < text.size(); pos += delta) f.OnDelta(std::string_view(text).substr(pos, delta));
    f.Flush();
    benchmark::DoNotOptimize(visible);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["visible_bytes"] = static_cast<double>(visible);
}
// Deltas of the size endpoints stream (a few tokens) and the whole reply at once.
BENCHMARK(BM_StreamFilter)->Arg(16)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ParseToolCalls(benchmark::State& state) {
  const std::string& text = reply1MiB();
  size_t calls = 0;
  for (auto _ : state) {
    calls = agent::parseToolCalls(text).size();
    benchmark::DoNotOptimize(calls);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ParseToolCalls)->Unit(benchmark::kMillisecond);

void BM_ParseTextCalls(benchmark::State& state) {
  const std::string& text = reply1MiB();
  size_t calls = 0;
  for (auto _ : state) {
    calls = agent::parseTextCalls(text).size();
    benchmark::DoNotOptimize(calls);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ParseTextCalls)->Unit(benchmark::kMillisecond);

void BM_StripToolCall(benchmark::State& state) {
  const std::string& text = reply1MiB();
  for (auto _ : state) benchmark::DoNotOptimize(agent::stripToolCall(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StripToolCall)->Unit(benchmark::kMillisecond);

// One streamed turn with one tool round: the request is built (system
// prompt, schemas of every built-in tool), streamed from the loopback
// server, the call parsed and run through the registry, its result
// appended, and the follow-up request streamed to the final answer.
void BM_AgentToolRound(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("quorrin-bench-agent-" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::ofstream(dir / "notes.txt") << std::string(4000, 'n') << "\n";

  test::FakeChatServer server;
  const bool textCall = state.range(0) == 1;
  std::atomic<int64_t> requests{0};
  server.set_handler([&](const test::RecordedRequest& r) -> std::optional<test::FakeReply> {
    ++requests;
    const Json& msgs = r.json["messages"];
    if (!msgs.empty() && msgs.back()["role"] == "tool") return test::FakeReply::text("The file holds notes.", 4);
    if (textCall) return test::FakeReply::text("TOOL:read {\"file_path\":\"notes.txt\"}", 3);
    return test::FakeReply::tool_calls({{"call_1", "read", R"({"file_path":"notes.txt"})"}}, 3);
  });
  auto policy = tools::NewPolicy(dir.string());
  auto client = *llm::NewClient(server.base_url(), "sk-bench", "bench", 0);
  auto agent = agent::NewAgent(client, policy);
  auto ctx = Context::background();
  const int64_t rssBefore = statusKiB("VmRSS:");
  size_t deltas = 0;
  for (auto _ : state) {
    auto r = agent->AskStream(ctx, "what is in notes.txt?", [&](const std::string&) { ++deltas; });
    if (!r) state.SkipWithError(r.error->text().c_str());
    // The fake server keeps every request it saw; that is not the agent's memory.
    state.PauseTiming();
    server.clear_requests();
    state.ResumeTiming();
  }
  state.counters["requests_per_turn"] = static_cast<double>(requests.load()) / static_cast<double>(state.iterations());
  state.counters["rss_before_KiB"] = static_cast<double>(rssBefore);
  state.counters["rss_after_KiB"] = static_cast<double>(statusKiB("VmRSS:"));
  state.counters["peak_rss_KiB"] = static_cast<double>(statusKiB("VmHWM:"));
  server.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_AgentToolRound)->Arg(0)->Arg(1)->ArgName("text_call")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
