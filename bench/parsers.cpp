// Every parser that reads outside input, on input written to hurt it: many
// lines, long lines, deep nesting, many repeats, and text streamed in tiny
// deltas. Time per byte should stay flat as the input grows (the second
// argument of a case is its size); a parser that rescans what it read shows
// as a time growing with the square of it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/reply_scanner.hpp"
#include "agent/stream_filter.hpp"
#include "agent/text_calls.hpp"
#include "llm/sse.hpp"
#include "mcp/jsonrpc.hpp"
#include "platform/codepage.hpp"
#include "skills/skill.hpp"
#include "tools/args.hpp"
#include "tools/files/diff.hpp"
#include "tools/files/patch.hpp"
#include "tools/shell/shell_runtime.hpp"
#include "tools/web/fetch.hpp"
#include "util/json.hpp"

namespace {

using namespace quorrin;

std::string repeat(std::string_view piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

void bytes(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- Calls written into reply text ------------------------------------------

// "TOOL:read {" and then N lines that never close the brace.
std::string openCallThenLines(size_t lines) { return "TOOL:read {\n" + repeat("x\n", lines); }

// A write whose content holds N raw line breaks.
std::string writeWithRawBreaks(size_t lines) {
  return "TOOL:write {\"file_path\":\"a\",\"content\":\"" + repeat("x\n", lines) + "\"}\nAfter.";
}

void BM_ParseTextCallsUnclosed(benchmark::State& state) {
  const std::string text = openCallThenLines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(agent::parseTextCalls(text));
  bytes(state, text.size());
}
BENCHMARK(BM_ParseTextCallsUnclosed)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseTextCallsRawBreaks(benchmark::State& state) {
  const std::string text = writeWithRawBreaks(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(agent::parseTextCalls(text));
  bytes(state, text.size());
}
BENCHMARK(BM_ParseTextCallsRawBreaks)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StripToolCallRawBreaks(benchmark::State& state) {
  const std::string text = writeWithRawBreaks(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(agent::stripToolCall(text));
  bytes(state, text.size());
}
BENCHMARK(BM_StripToolCallRawBreaks)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Many markup blocks, and many "<" that open none.
void BM_ParseToolCallsManyBlocks(benchmark::State& state) {
  const std::string text =
      repeat("<invoke name=\"read\"><parameter name=\"file_path\">a</parameter></invoke>\n",
             static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(agent::parseToolCalls(text));
  bytes(state, text.size());
}
BENCHMARK(BM_ParseToolCallsManyBlocks)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StripToolCallManyBrackets(benchmark::State& state) {
  const std::string text = repeat("a < b <invoke x <tool_call ", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(agent::stripToolCall(text));
  bytes(state, text.size());
}
BENCHMARK(BM_StripToolCallManyBrackets)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

// ---- The stream filter, fed in 4-byte deltas ---------------------------------

void streamInDeltas(benchmark::State& state, const std::string& text, size_t delta) {
  size_t visible = 0;
  for (auto _ : state) {
    visible = 0;
    agent::DirectiveFilter f([&](const std::string& s) { visible += s.size(); });
    for (size_t pos = 0; pos < text.size(); pos += delta) f.OnDelta(std::string_view(text).substr(pos, delta));
    f.Flush();
  }
  bytes(state, text.size());
  state.counters["visible_bytes"] = static_cast<double>(visible);
}

// One long "TOOL:write" line that is still arriving.
void BM_FilterLongCallLine(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 10;
  streamInDeltas(state, "TOOL:write {\"file_path\":\"a\",\"content\":\"" + repeat("abcd ", n / 5) + "\"}\nok\n", 4);
}
BENCHMARK(BM_FilterLongCallLine)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// The same with "<" in the content.
void BM_FilterLongCallLineWithTags(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 10;
  streamInDeltas(state, "TOOL:write {\"file_path\":\"a\",\"content\":\"" + repeat("<a> ", n / 4) + "\"}\nok\n", 4);
}
BENCHMARK(BM_FilterLongCallLineWithTags)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// Prose on one long line (the cheap case to compare with).
void BM_FilterLongProseLine(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 10;
  streamInDeltas(state, repeat("words ", n / 6), 4);
}
BENCHMARK(BM_FilterLongProseLine)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// A "<" early in the reply that no ">" follows: the rest waits for the end.
void BM_FilterLoneBracket(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 10;
  streamInDeltas(state, "if a < b then\n" + repeat("more prose\n", n / 11), 4);
}
BENCHMARK(BM_FilterLoneBracket)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// A call block that does not close until the very end.
void BM_FilterLongCallBlock(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 10;
  streamInDeltas(state,
                 "x <invoke name=\"write\"><parameter name=\"content\">" + repeat("<p>t</p>\n", n / 9) +
                     "</parameter></invoke>\nDone.\n",
                 4);
}
BENCHMARK(BM_FilterLongCallBlock)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// Many short call lines and many small tags.
void BM_FilterManyCalls(benchmark::State& state) {
  streamInDeltas(state,
                 repeat("TOOL:ls {\"path\":\".\"}\nSee <b>this</b>.\n<tool_call>{}</tool_call>\n",
                        static_cast<size_t>(state.range(0))),
                 4);
}
BENCHMARK(BM_FilterManyCalls)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// A reply of about 1 MB that mixes the opener of every dialect: complete
// calls of each family, openers that never close, tags and tokens that only
// look like calls, code spans and fences. Read whole by the scanner and
// streamed through the filter in 4-byte deltas; both must stay linear.
std::string everyOpener(size_t target) {
  // Openers that turn out to be prose, tokens that open nothing, code.
  static const std::string kOpeners[] = {
      "Some prose with a < b and <b>bold</b>.\n",
      "<tool_call> is how Hermes opens a call\n",
      "<function=read> opens nothing here\n",
      "<invoke name=\"read\"> never closed\n",
      "[TOOL_CALLS] is explained here\n[THINK]hm[/THINK]\n",
      "<|channel|> without a message\n",
      "<|python_tag|> is a token\n<|python_start|>not a call<|python_end|>\n<think>short</think>\n",
      "Use `<tool_call>` or ``<|call|>`` and ` a lone tick\n",
      "functools is a word, >>> a prompt, <|tool_call> no call <tool_call|>\n",
      "<｜tool▁calls▁begin｜> not this <｜tool▁calls▁end｜> <|tool_calls_section_begin|> nor this "
      "<|tool_calls_section_end|>\n",
      "```\n<tool_call>{\"name\": \"read\"}</tool_call>\n```\n",
  };
  // One complete call of each family.
  static const std::string kCalls[] = {
      "Some prose with a < b and <b>bold</b>.\n",
      "<tool_call>\n{\"name\": \"read\", \"arguments\": {\"file_path\": \"a </tool_call> b\"}}\n</tool_call>\n",
      "<tool_call> is how Hermes opens a call\n",
      "<tool_call>\n<function=read>\n<parameter=file_path>\na </parameter> b\n</parameter>\n</function>\n</tool_call>\n",
      "<function=read> opens nothing here\n",
      "<tool_call>read<arg_key>file_path</arg_key><arg_value>x</arg_value></tool_call>\n",
      "<｜DSML｜function_calls><｜DSML｜invoke name=\"read\"><｜DSML｜parameter name=\"file_path\">x</｜DSML｜parameter>"
      "</｜DSML｜invoke></｜DSML｜function_calls>\n",
      "<invoke name=\"read\"> never closed\n",
      "<minimax:tool_call><invoke name=\"read\"><parameter name=\"file_path\">x</parameter></invoke></minimax:tool_call>\n",
      "[TOOL_CALLS]read[ARGS]{\"file_path\": \"x\"}\n[TOOL_CALLS] is explained here\n[THINK]hm[/THINK]\n",
      "<｜tool▁calls▁begin｜><｜tool▁call▁begin｜>read<｜tool▁sep｜>{\"file_path\": \"x\"}<｜tool▁call▁end｜><｜tool▁calls▁end｜>\n",
      "<|tool_calls_section_begin|><|tool_call_begin|>functions.read:0<|tool_call_argument_begin|>{}<|tool_call_end|>"
      "<|tool_calls_section_end|>\n",
      "<|channel|>analysis<|message|>think<|end|><|start|>assistant<|channel|>commentary to=functions.read <|constrain|>json"
      "<|message|>{}<|call|>\n<|channel|> without a message\n",
      "<|tool_call|>[{\"name\": \"read\", \"arguments\": {}}]\nfunctools[{\"name\": \"read\", \"arguments\": {}}]\n",
      ">>>read\n{\"file_path\": \"x\"}\n>>>all\ntext\n",
      "<|tool_call>call:read{file_path:<|\"|>x<|\"|>}<tool_call|>\n<|channel>thought\nhm<channel|>\n",
      "<|python_tag|> is a token\n<|python_start|>not a call<|python_end|>\n<think>short</think>\n",
      "TOOL:read {\"file_path\": \"x\"}\nUse `<tool_call>` or ``<|call|>`` and ` a lone tick\n",
  };
  std::string s;
  while (s.size() < target) {
    for (int i = 0; i < 8; ++i) {
      for (const auto& p : kOpeners) s += p;
    }
    for (const auto& p : kCalls) s += p;
  }
  return s;
}

void BM_ScanEveryOpener(benchmark::State& state) {
  const std::string text = everyOpener(static_cast<size_t>(state.range(0)) << 10);
  size_t calls = 0;
  for (auto _ : state) {
    auto r = agent::scanReply(text, [](std::string_view n) { return n == "read"; });
    calls = r.calls.size();
    benchmark::DoNotOptimize(r);
  }
  bytes(state, text.size());
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ScanEveryOpener)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_FilterEveryOpener(benchmark::State& state) {
  streamInDeltas(state, everyOpener(static_cast<size_t>(state.range(0)) << 10), 4);
}
BENCHMARK(BM_FilterEveryOpener)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// The same reply behind one opener that never closes: everything after it
// waits for the end, and each later opener of its kind is let go there.
void BM_FilterEveryOpenerAfterOpenCall(benchmark::State& state) {
  streamInDeltas(state, "<tool_call> explained\n" + everyOpener(static_cast<size_t>(state.range(0)) << 10), 4);
}
BENCHMARK(BM_FilterEveryOpenerAfterOpenCall)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// One invoke block of about N KB: a file written through a call, its body
// full of tags, quotes and line breaks. Read whole and streamed.
std::string oneLargeInvoke(size_t kb) {
  return "<minimax:tool_call>\n<invoke name=\"write\">\n<parameter name=\"file_path\">a.html</parameter>\n"
         "<parameter name=\"content\">" +
         repeat("<p class=\"x\">it's <b>t</b></p>\n", (kb << 10) / 32) + "</parameter>\n</invoke>\n</minimax:tool_call>\n";
}

void BM_ScanOneLargeInvoke(benchmark::State& state) {
  const std::string text = oneLargeInvoke(static_cast<size_t>(state.range(0)));
  size_t calls = 0;
  for (auto _ : state) {
    auto r = agent::scanReply(text);
    calls = r.calls.size();
    benchmark::DoNotOptimize(r);
  }
  bytes(state, text.size());
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ScanOneLargeInvoke)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_FilterOneLargeInvoke(benchmark::State& state) {
  streamInDeltas(state, oneLargeInvoke(static_cast<size_t>(state.range(0))), 4);
}
BENCHMARK(BM_FilterOneLargeInvoke)->Arg(100)->Unit(benchmark::kMillisecond);

// ---- Server-sent events ------------------------------------------------------

void sse(benchmark::State& state, const std::string& body, size_t piece) {
  for (auto _ : state) {
    llm::SseParser p;
    size_t events = 0;
    auto h = [&](const llm::SseEvent&) {
      ++events;
      return true;
    };
    for (size_t pos = 0; pos < body.size(); pos += piece) (void)p.feed(std::string_view(body).substr(pos, piece), h);
    (void)p.finish(h);
    benchmark::DoNotOptimize(events);
  }
  bytes(state, body.size());
}

// One data line of N KiB arriving 4 bytes at a time.
void BM_SseLongLine(benchmark::State& state) {
  sse(state, "data: " + std::string(static_cast<size_t>(state.range(0)) << 10, 'x') + "\n\n", 4);
}
BENCHMARK(BM_SseLongLine)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// Many data lines of one event, and a flood of bare CRs.
void BM_SseManyDataLines(benchmark::State& state) {
  sse(state, repeat("data: x\n", static_cast<size_t>(state.range(0))) + "\n", 7);
}
BENCHMARK(BM_SseManyDataLines)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SseCarriageReturns(benchmark::State& state) {
  sse(state, std::string(static_cast<size_t>(state.range(0)), '\r'), 3);
}
BENCHMARK(BM_SseCarriageReturns)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// ---- JSON from outside and the argument decoder ------------------------------

void BM_ParseJsonDeep(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = std::string(n, '[') + std::string(n, ']');
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  bytes(state, text.size());
}
BENCHMARK(BM_ParseJsonDeep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ParseJsonLoneSurrogates(benchmark::State& state) {
  const std::string text = "[\"" + repeat("\\ud83d", static_cast<size_t>(state.range(0))) + "\"]";
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  bytes(state, text.size());
}
BENCHMARK(BM_ParseJsonLoneSurrogates)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

struct ArgsRecord {
  std::string file_path;
  std::string content;
};
QUORRIN_ARGS(ArgsRecord, file_path, content)

// Backslashes that need repair, and braces that never close.
void BM_ArgsManyBackslashes(benchmark::State& state) {
  const std::string raw =
      "{\"file_path\":\"C:\\dir\",\"content\":\"" + repeat("\\q\\w", static_cast<size_t>(state.range(0))) + "\"}";
  for (auto _ : state) benchmark::DoNotOptimize(tools::Args<ArgsRecord>(raw));
  bytes(state, raw.size());
}
BENCHMARK(BM_ArgsManyBackslashes)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ArgsUnbalanced(benchmark::State& state) {
  const std::string raw = "Here: " + repeat("{\"a\":", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tools::Args<ArgsRecord>(raw));
  bytes(state, raw.size());
}
BENCHMARK(BM_ArgsUnbalanced)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_McpDecodeLong(benchmark::State& state) {
  const std::string line = R"({"jsonrpc":"2.0","id":7,"result":{"content":[)" +
                           repeat(R"({"type":"text","text":"\ud83d x"},)", static_cast<size_t>(state.range(0))) +
                           R"({"type":"text","text":"end"}]}})";
  for (auto _ : state) benchmark::DoNotOptimize(mcp::DecodeIncoming(line));
  bytes(state, line.size());
}
BENCHMARK(BM_McpDecodeLong)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// ---- Patch, diff ---------------------------------------------------------------

// A hunk of near-identical lines against a file of identical lines: every
// position matches almost all the way.
void BM_ApplyHunksIdenticalLines(benchmark::State& state) {
  const std::string content = repeat("same\n", static_cast<size_t>(state.range(0))) + "last\n";
  std::string patch = "--- a/f\n+++ b/f\n@@ -1,200 +1,200 @@\n";
  for (int i = 0; i < 199; ++i) patch += " same\n";
  patch += "-last\n+LAST\n";
  const auto files = tools::files::splitPatchFiles(patch);
  for (auto _ : state) {
    auto r = tools::files::applyHunks(content, files.at(0).hunks);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  bytes(state, content.size());
}
BENCHMARK(BM_ApplyHunksIdenticalLines)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_SplitPatchManyFiles(benchmark::State& state) {
  const std::string patch =
      repeat("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tools::files::splitPatchFiles(patch));
  bytes(state, patch.size());
}
BENCHMARK(BM_SplitPatchManyFiles)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DiffLongLines(benchmark::State& state) {
  const std::string a = repeat(std::string(4096, 'a') + "\n", static_cast<size_t>(state.range(0)));
  const std::string b = repeat(std::string(4096, 'a') + "b\n", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tools::files::diffLines(a, b, 3));
  bytes(state, a.size() + b.size());
}
BENCHMARK(BM_DiffLongLines)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// ---- Pages, skills, shell commands, console output ---------------------------

void BM_HtmlUnclosedTags(benchmark::State& state) {
  const std::string page = "<html><body>" + repeat("<div><p>text <b>bold <i>", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tools::web::htmlToText(page));
  bytes(state, page.size());
}
BENCHMARK(BM_HtmlUnclosedTags)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_HtmlUnterminatedComment(benchmark::State& state) {
  const std::string page = "<p>a</p>" + repeat("<!-- <script> &amp; <", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tools::web::htmlToText(page));
  bytes(state, page.size());
}
BENCHMARK(BM_HtmlUnterminatedComment)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SkillFrontMatter(benchmark::State& state) {
  const std::string text = "---\n" + repeat("key: value\n", static_cast<size_t>(state.range(0))) + "---\n" +
                           repeat("# heading\n\n- item\n\n", 1000) + "body";
  for (auto _ : state) {
    auto [meta, body] = skills::splitFrontmatter(text);
    benchmark::DoNotOptimize(skills::firstParagraph(body));
  }
  bytes(state, text.size());
}
BENCHMARK(BM_SkillFrontMatter)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ShellCommandSalvage(benchmark::State& state) {
  const std::string raw = "{\"command\": \"" + repeat("echo \\\"x\\\" && ", static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::shell::shellCommand(raw));
    benchmark::DoNotOptimize(tools::shell::rewriteLegacyChain(raw));
  }
  bytes(state, raw.size());
}
BENCHMARK(BM_ShellCommandSalvage)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ConsoleOutputDoubleByte(benchmark::State& state) {
  const std::string out = repeat("\xC4\xE3\xBA\xC3\xff", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(platform::decodeConsoleOutput(out));
  bytes(state, out.size());
}
BENCHMARK(BM_ConsoleOutputDoubleByte)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
