// Every dialect case of the table, read three ways: whole by the scanner,
// cut into deltas by the stream filter (every cut in two, one byte at a
// time, 1-5 bytes at a time), and through both turn loops against the fake
// chat server with 1-5-byte deltas.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "agent/dialects.hpp"
#include "agent/reply_scanner.hpp"
#include "agent/stream_filter.hpp"
#include "agent/tool_dispatch.hpp"
#include "agent_support.hpp"
#include "dialect_cases.hpp"
#include "util/strings.hpp"

namespace quorrin::agent::testing {
namespace {

using test::FakeReply;

// Returns the schema each table tool is checked against: expectCalls passes it to typedArguments,
// and DialectTurns registers it with the tool. get_weather requires only city, save_file requires
// nothing, and any other name, list_dir included, gets an object schema with no properties.
Json schemaOf(const std::string& name) {
  if (name == "get_weather") {
    return tools::ObjectSchema({{"city", "string", "City."}, {"days", "integer", "Days."}, {"metric", "boolean", "Units."}},
                               {"city"});
  }
  if (name == "save_file") return tools::ObjectSchema({{"path", "string", "Path."}, {"content", "string", "Body."}}, {});
  return tools::ObjectSchema({}, {});
}

// Only these three names count as tool names; the scanner and the stream filter both take this
// predicate, so a call to any other name is treated as unknown.
bool knownName(std::string_view n) { return n == "get_weather" || n == "save_file" || n == "list_dir"; }

// Arguments compared as values, whatever their key order.
nlohmann::json args(const std::string& text) {
  // Parsing is done without exceptions: on bad JSON the result is discarded and the raw text is
  // wrapped as a JSON string, so unparseable arguments still compare, as text.
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json(text) : j;
}

std::string label(const DialectCase& c) { return c.family + " / " + c.label; }

// The size check is an ASSERT, so on a mismatch this helper returns before the loop could index
// past the end of either list. Each parsed call's arguments are typed by its own tool's schema
// before they are compared.
void expectCalls(const std::vector<ParsedCall>& got, const DialectCase& c) {
  ASSERT_EQ(got.size(), c.calls.size()) << label(c);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, c.calls[i].name) << label(c);
    EXPECT_EQ(args(dialect::typedArguments(got[i], schemaOf(got[i].name))), args(c.calls[i].args)) << label(c);
  }
}

// The whole reply goes through the scanner at once. The visible text is trimmed before the
// comparison because the table holds it trimmed.
TEST(Dialects, EveryCaseReadWhole) {
  for (const auto& c : dialectCases()) {
    ScannedReply r = scanReply(c.reply, knownName);
    expectCalls(r.calls, c);
    EXPECT_EQ(quorrin::trim(r.visible), c.visible) << label(c);
    EXPECT_EQ(r.reasoning, c.reasoning) << label(c);
  }
}

// Collects what the stream filter emits: visible and reasoning text appended by the callbacks, and
// the calls read at the end.
struct Streamed {
  std::string visible, reasoning;
  std::vector<ParsedCall> calls;
};

// Flush comes after the last delta and before Calls, so anything the filter was still holding back
// is released or closed first.
Streamed stream(const std::vector<std::string_view>& deltas) {
  Streamed s;
  DirectiveFilter f([&](const std::string& v) { s.visible += v; }, [&](const std::string& r) { s.reasoning += r; },
                    knownName);
  for (auto d : deltas) f.OnDelta(d);
  f.Flush();
  s.calls = f.Calls();
  return s;
}

// Delta sizes cycle through 1 to 5, starting at 1 + phase. For example, a 10-byte text with phase
// 2 gives pieces of 3, 4 and then 3, because the last piece is clipped to the bytes that are left.
// An empty text gives no deltas.
std::vector<std::string_view> smallDeltas(std::string_view text, size_t phase) {
  std::vector<std::string_view> out;
  for (size_t at = 0, i = phase; at < text.size(); ++i) {
    const size_t n = std::min<size_t>(1 + i % 5, text.size() - at);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// Cut 0 and cut == size each produce one empty delta. The five phases start the 1-5 cycle at every
// point, and the byte-by-byte cutting is added last. Every streamed result must equal the
// scanner's untrimmed output exactly.
TEST(Dialects, EveryCaseReadsTheSameWhateverTheCuts) {
  for (const auto& c : dialectCases()) {
    const ScannedReply whole = scanReply(c.reply, knownName);
    std::vector<std::vector<std::string_view>> cuttings;
    const std::string_view text(c.reply);
    for (size_t cut = 0; cut <= text.size(); ++cut) cuttings.push_back({text.substr(0, cut), text.substr(cut)});
    for (size_t phase = 0; phase < 5; ++phase) cuttings.push_back(smallDeltas(text, phase));
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    cuttings.push_back(bytes);
    for (const auto& deltas : cuttings) {
      Streamed s = stream(deltas);
      ASSERT_EQ(s.visible, whole.visible) << label(c) << " in " << deltas.size() << " deltas";
      ASSERT_EQ(s.reasoning, whole.reasoning) << label(c) << " in " << deltas.size() << " deltas";
      ASSERT_EQ(s.calls, whole.calls) << label(c) << " in " << deltas.size() << " deltas";
    }
  }
}

// nameStart is true when the stalled first word is a prefix of a tool name. Each case pairs that
// first delta with the visible text that must already have been emitted. "get_wea" is held back
// because it may begin get_weather, while "partial" and "Hi" pass through at once.
TEST(Dialects, BareFirstWordWaitsOnlyWhileItMayBeginAToolName) {
  auto nameStart = [](std::string_view w) {
    for (std::string_view n : {"get_weather", "save_file", "list_dir"}) {
      if (n.starts_with(w)) return true;
    }
    return false;
  };
  struct Case {
    const char* first;  // the first delta, then the stream stalls
    const char* seen;
  } cases[] = {{"partial", "partial"}, {"get_wea", ""}, {"al", ""}, {"Hi", "Hi"}, {"analy", ""}, {"list_dir x", "list_dir x"}};
  for (const auto& c : cases) {
    std::string seen;
    // No reasoning callback is given, so only visible text is recorded.
    DirectiveFilter f([&](const std::string& v) { seen += v; }, {}, knownName, nameStart);
    f.OnDelta(c.first);
    EXPECT_EQ(seen, c.seen) << c.first;
  }
  // A call whose name arrived in pieces still runs.
  std::string seen;
  DirectiveFilter f([&](const std::string& v) { seen += v; }, {}, knownName, nameStart);
  // The tool name is split across two deltas, followed by a newline and a JSON object. All of it
  // is consumed: nothing becomes visible, and exactly one call with the table's Oslo input
  // results.
  for (std::string_view d : {"get_wea", "ther\n{\"ci", "ty\": \"Oslo\"}"}) f.OnDelta(d);
  f.Flush();
  EXPECT_EQ(seen, "");
  ASSERT_EQ(f.Calls().size(), 1u);
  EXPECT_EQ(f.Calls()[0].input, table::kOslo);
}

// The agent with the three tools of the table, each recording its calls.
class DialectTurns : public AgentTest {
 protected:
  // Registers the three table tools. Run captures name by value, since the loop variable ends with
  // each iteration, and appends to ran under mu; check and the test read ran after the turn.
  void SetUp() override {
    AgentTest::SetUp();
    for (std::string name : {"get_weather", "save_file", "list_dir"}) {
      tools::Tool t;
      t.Name = name;
      t.Description = "A tool of the dialect table.";
      t.Schema = schemaOf(name);
      t.Run = [this, name](const ContextPtr&, const std::string& a) {
        std::lock_guard l(mu);
        ran.push_back({name, a});
        return tools::ToolResult::ok("ok");
      };
      agent->Tools()->Register(std::move(t));
    }
  }

  // The reply in 1-5-byte deltas (whole UTF-8 sequences: the server sends
  // JSON), then "Done." when the reply held calls.
  void script(const DialectCase& c) {
    FakeReply r = FakeReply::stream();
    size_t i = 0;
    for (size_t at = 0; at < c.reply.size(); ++i) {
      // Delta sizes cycle from 1 to 5. After that, end moves forward past any UTF-8 continuation
      // byte (10xxxxxx). For example, if end lands on the 0xA9 of "é" (0xC3 0xA9), it moves on by
      // one, so no character is split.
      size_t end = std::min(c.reply.size(), at + 1 + i % 5);
      while (end < c.reply.size() && (static_cast<unsigned char>(c.reply[end]) & 0xC0) == 0x80) ++end;
      r.delta(c.reply.substr(at, end - at), 1);
      at = end;
    }
    // The "Done." reply is queued only when the case has calls, because the loop sends a second
    // request only after running them.
    server.enqueue(std::move(r.finish("stop")));
    if (!c.calls.empty()) server.enqueue(FakeReply::text("Done."));
  }

  // For unknown cases nothing should run, so expected stays empty, but every call still adds its
  // annotation to the recorded text. The recorded text must be the visible text, then the
  // annotations, then "Done." when the case has calls.
  void check(const DialectCase& c, bool streaming, const TurnResult& res, const Recorder& rec, size_t requests_before) {
    ASSERT_TRUE(res.ok()) << label(c) << ": " << res.error->text();
    std::vector<ExpectedCall> expected;
    std::string annotations;
    for (const auto& e : c.calls) {
      if (!c.unknown) expected.push_back(e);
      annotations += toolAnnotation(e.name);
    }
    ASSERT_EQ(ran.size(), expected.size()) << label(c);
    for (size_t i = 0; i < ran.size(); ++i) {
      EXPECT_EQ(ran[i].name, expected[i].name) << label(c);
      EXPECT_EQ(args(ran[i].args), args(expected[i].args)) << label(c);
    }
    // The collecting loop delivers the visible text trimmed, the streaming
    // loop as it came (the text around a call block included).
    const std::string visible = streaming ? scanReply(c.reply, knownName).visible : c.visible;
    EXPECT_EQ(rec.text, visible + annotations + (c.calls.empty() ? "" : "Done.")) << label(c);
    auto reqs = server.requests();
    // An unknown call takes exactly two requests in this case: the reply, then the one carrying
    // the tool error.
    if (c.unknown) {
      // Told like an unknown native call: a tool error in the next request.
      ASSERT_EQ(reqs.size(), requests_before + 2) << label(c);
      const Json& msgs = reqs.back().json["messages"];
      EXPECT_EQ(msgs.back()["role"], "tool") << label(c);
      EXPECT_NE(msgs.back()["content"].get<std::string>().find("tool error"), std::string::npos) << label(c);
    }
  }

  struct Ran {
    std::string name, args;
  };
  std::mutex mu;
  std::vector<Ran> ran;
};

// Each case runs once through the collecting loop and once through the streaming loop. ran is
// cleared and the request count is noted first, so the checks see only this case's calls and
// requests.
TEST_F(DialectTurns, EveryCaseThroughBothLoops) {
  for (bool streaming : {false, true}) {
    for (const auto& c : dialectCases()) {
      SCOPED_TRACE(label(c) + (streaming ? " (streaming)" : " (collecting)"));
      ran.clear();
      const size_t before = server.requests().size();
      script(c);
      Recorder rec;
      TurnResult res = streaming ? agent->AskStreamConversation(ctx, {}, "go", {}, rec.observer())
                                 : agent->AskConversation(ctx, {}, "go", {}, rec.observer());
      check(c, streaming, res, rec, before);
    }
  }
}

}  // namespace
}  // namespace quorrin::agent::testing
