/*
 * Tests history compaction through an agent aimed at the fake chat server. A queued reply becomes
 * the trimmed summary behind the marker line. The request the server receives is checked: the
 * compaction system prompt, the replaced messages and a closing instruction, with no tool list.
 * Further cases show that streamed pieces reach the callback, that a short history or a missing
 * model gives a note rather than an error, and that an empty summary or a failed request gives an
 * error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/compress.hpp"
#include "agent_support.hpp"

namespace quorrin::agent::testing {
namespace {

using test::FakeReply;
using ::testing::HasSubstr;

// The summarisation request's system message must equal this text exactly.
const std::string kCompactSystem =
    "You compress a conversation so it can continue in a smaller context.\n\nWrite the summary the way the "
    "assistant itself would need it. Preserve, as\nconcretely as the transcript allows:\n\n- what the user is "
    "trying to achieve, and any constraint or preference they stated;\n- what was decided, and what was rejected "
    "and why;\n- every file path, symbol name, command and number that was mentioned;\n- what was actually "
    "changed, and what was only proposed;\n- what is still unfinished, failing, or waiting on the user.\n\nRules:\n- "
    "Be specific. A name, a path or an error string is worth more than a sentence of\n  description, because it "
    "cannot be recovered by guessing.\n- Do not invent anything. If something was not established, leave it "
    "out.\n- Do not address the user, do not add commentary, and do not open with a\n  pleasantry. The text is a "
    "working note, not a reply.\n- Write in the same language the conversation is in.";

// Three user/assistant turns, so six messages.
std::vector<llm::Message> threeTurns() {
  return {{"user", "u1", {}, {}, {}}, {"assistant", "a1", {}, {}, {}}, {"user", "u2", {}, {}, {}},
          {"assistant", "a2", {}, {}, {}}, {"user", "u3", {}, {}, {}}, {"assistant", "a3", {}, {}, {}}};
}

using Compaction = AgentTest;

TEST_F(Compaction, SummarisesTheOlderPart) {
  server.enqueue(FakeReply::text("  Goal: ship it.\n  ", 3));
  // Of the six messages, the first two (one turn) are replaced and four are kept. The reply's
  // surrounding whitespace is trimmed before the marker line is prefixed.
  CompactionResult r = agent->CompactHistory(ctx, threeTurns(), 2);
  ASSERT_FALSE(r.error) << r.error->text();
  const CompactionOutcome& o = r.outcome;
  EXPECT_TRUE(o.Compacted);
  EXPECT_EQ(o.Summary, "[compacted-history]\nGoal: ship it.");
  EXPECT_EQ(o.ReplacedMessages, 2);
  EXPECT_EQ(o.KeptMessages, 4);
  // TokensBefore is the estimate of the input, and FreedTokens is simply before minus after.
  EXPECT_EQ(o.TokensBefore, estimateMessages(threeTurns()));
  EXPECT_EQ(o.FreedTokens, o.TokensBefore - o.TokensAfter);

  // Only the replaced messages go to the model, between the system prompt and the closing
  // instruction.
  Json msgs = server.last_request().json["messages"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0]["role"], "system");
  EXPECT_EQ(msgs[0]["content"], kCompactSystem);
  EXPECT_EQ(msgs[1]["content"], "u1");
  EXPECT_EQ(msgs[2]["content"], "a1");
  EXPECT_EQ(msgs[3]["content"], "Summarize the conversation above into a single working note.");
  EXPECT_FALSE(server.last_request().json.contains("tools"));

  Json j = o;
  // The summary key comes first and the marker second. A compacted outcome carries no note key.
  EXPECT_EQ(dump_json(j).substr(0, 60), R"({"summary":"[compacted-history]\nGoal: ship it.","marker":"[)");
  EXPECT_FALSE(j.contains("note"));
}

TEST_F(Compaction, StreamingPassesThePieces) {
  server.enqueue(FakeReply::text("Goal: ship it.", 3));
  std::string seen;
  // Even with 0 as the third argument, the first two messages are replaced.
  CompactionResult r = agent->CompactHistoryStream(ctx, threeTurns(), 0, [&](const std::string& s) { seen += s; });
  ASSERT_FALSE(r.error);
  EXPECT_EQ(seen, "Goal: ship it.");
  EXPECT_EQ(r.outcome.ReplacedMessages, 2);
}

TEST_F(Compaction, TooShortOrNoModelIsANoteNotAnError) {
  // Three messages fall short of three turns, so no request is sent and the token counts before
  // and after are equal.
  std::vector<llm::Message> two = {{"user", "u1", {}, {}, {}}, {"assistant", "a1", {}, {}, {}},
                                   {"user", "u2", {}, {}, {}}};
  CompactionResult r = agent->CompactHistory(ctx, two, 0);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.outcome.Compacted);
  EXPECT_EQ(r.outcome.Note, "对话还不够长，至少需要 3 轮才能压缩。");
  EXPECT_EQ(r.outcome.TokensBefore, estimateMessages(two));
  EXPECT_EQ(r.outcome.TokensAfter, r.outcome.TokensBefore);
  EXPECT_EQ(server.request_count(), 0u);

  // With a null client the result is a note, not an error, and the marker is still filled in.
  auto bare = NewAgent(nullptr, policy);
  r = bare->CompactHistory(ctx, threeTurns(), 2);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.outcome.Note, "尚未配置模型，无法压缩。");
  EXPECT_EQ(r.outcome.Marker, "[compacted-history]");
}

TEST_F(Compaction, EmptySummaryAndRequestErrorsFail) {
  // A whitespace-only reply counts as an empty summary and is an error; the marker is still set.
  server.enqueue(FakeReply::text(" \n\t "));
  CompactionResult r = agent->CompactHistory(ctx, threeTurns(), 2);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "压缩失败：模型返回了空摘要");
  EXPECT_EQ(r.outcome.Summary, "");
  EXPECT_EQ(r.outcome.Marker, "[compacted-history]");

  // A 401 from the server becomes an error carrying the stream failure text after the prefix.
  server.enqueue(FakeReply::json_error(401, "Invalid token"));
  r = agent->CompactHistory(ctx, threeTurns(), 2);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text().rfind("压缩失败：chat stream failed: ", 0), 0u) << r.error->text();
  EXPECT_FALSE(r.outcome.Compacted);
}

}  // namespace
}  // namespace quorrin::agent::testing
