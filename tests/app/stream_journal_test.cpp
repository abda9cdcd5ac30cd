// Taking a streamed turn up again after the page lost it: the journal's
// replay from any point, and a turn followed to its end through the
// operations the page calls.
#include "app/chunks.hpp"
#include "app/stream_journal.hpp"
#include "app_fixture.hpp"

namespace quorrin::app::test {
namespace {

// What a page that applied chunks up to `after` ends up with.
struct Seen {
  std::string text, reasoning;
  std::vector<std::string> steps;
  bool done = false;
};

void apply_chunks(Seen& s, const std::vector<Json>& chunks) {
  for (const auto& c : chunks) {
    s.text += c.value("delta", "");
    s.reasoning += c.value("reasoning", "");
    if (c.contains("step")) s.steps.push_back(c["step"]["tool"]);
    if (c.value("done", false)) s.done = true;
  }
}

TEST(StreamJournal, ReplayFromAnyPointGivesWhatFollowed) {
  StreamJournal j;
  j.Open("s");
  std::vector<Json> emitted = {ReasoningChunk("s", "think "), ReasoningChunk("s", "hard"),
                               DeltaChunk("s", "Hello"),      DeltaChunk("s", ", wor"),
                               DeltaChunk("s", "ld"),         StepChunk("s", llm::Step{1, "read", "{}", "ok"}),
                               DeltaChunk("s", "! 再见"),     DeltaChunk("s", "。"),
                               DoneChunk("s")};
  for (auto& c : emitted) j.Record(c);
  j.Finish("s", "");
  for (size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i]["seq"], i + 1) << "numbered as emitted";

  // A page that saw the first `after` chunks, then the replay, has what a
  // page that saw them all has.
  for (size_t after = 0; after <= emitted.size(); ++after) {
    SCOPED_TRACE(after);
    Seen live, resumed;
    apply_chunks(live, emitted);
    apply_chunks(resumed, std::vector<Json>(emitted.begin(), emitted.begin() + after));
    StreamReplay r = j.Replay("s", static_cast<int64_t>(after));
    apply_chunks(resumed, r.chunks);
    EXPECT_EQ(resumed.text, live.text);
    EXPECT_EQ(resumed.reasoning, live.reasoning);
    EXPECT_EQ(resumed.steps, live.steps);
    EXPECT_TRUE(resumed.done);
    EXPECT_EQ(r.last, static_cast<int64_t>(emitted.size()));
    EXPECT_FALSE(r.running);
  }
  // Runs of fragments are kept as one chunk each.
  EXPECT_EQ(j.Replay("s", 0).chunks.size(), 5u);

  EXPECT_FALSE(j.Replay("other", 0).known);
  Json stray = DeltaChunk("other", "x");
  j.Record(stray);
  EXPECT_FALSE(stray.contains("seq")) << "a stream that was not opened is left alone";
}

TEST(StreamJournal, FinishedStreamsAreForgottenOldestFirst) {
  StreamJournal j(/*keep_finished=*/2);
  for (const char* id : {"a", "b", "c"}) {
    j.Open(id);
    Json c = DeltaChunk(id, "text");
    j.Record(c);
    j.Finish(id, "");
  }
  EXPECT_FALSE(j.Replay("a", 0).known);
  EXPECT_TRUE(j.Replay("b", 0).known);
  EXPECT_TRUE(j.Replay("c", 0).known);
  EXPECT_FALSE(j.Await("a", Context::background()).has_value());
  EXPECT_EQ(j.Await("c", Context::background()), "");
}

class StreamReplayTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    configure();
    ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  }
};

TEST_F(StreamReplayTest, APageThatLostItsTurnFollowsItToTheEnd) {
  // A slow answer: the page goes away after the first piece.
  server_.enqueue(FakeReply::stream().delta("第一段，").delay(300ms).delta("第二段，").delay(300ms).delta("结束。").finish());
  auto turn = ask_async("s1", "long question");
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "第一段，"; }).is_null());

  // The page comes back: replays what it missed, then waits for the end.
  auto replay = call("ReplayStream", Json::array({"s1", 0}));
  ASSERT_TRUE(replay.ok()) << *replay.rejection;
  EXPECT_TRUE(replay.value["known"]);
  EXPECT_TRUE(replay.value["running"]);
  int64_t last = replay.value["last"];
  std::string text;
  for (const auto& c : replay.value["chunks"]) text += c.value("delta", "");
  EXPECT_TRUE(text.starts_with("第一段，")) << text;

  auto awaited = call("AwaitStream", Json::array({"s1"}));
  ASSERT_TRUE(awaited.ok());
  EXPECT_EQ(awaited.value, "") << "the turn's own result";
  EXPECT_EQ(turn.get(), "");

  // Live chunks after the replay carry the numbers that continue it.
  for (const auto& c : chunks_of("s1"))
    if (c["seq"].get<int64_t>() > last) text += c.value("delta", "");
  EXPECT_EQ(text, "第一段，第二段，结束。");
  EXPECT_EQ(chunks_of("s1").back()["done"], true);

  auto unknown = call("AwaitStream", Json::array({"never-ran"}));
  EXPECT_TRUE(unknown.value.get<std::string>().starts_with("error: ")) << unknown.value;
  EXPECT_FALSE(call("ReplayStream", Json::array({"never-ran", 0})).value["known"]);
}

TEST_F(StreamReplayTest, AStoppedTurnReplaysAsCanceled) {
  server_.enqueue(FakeReply::stream().delta("partial").hang());
  auto turn = ask_async("s1", "long");
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "partial"; }).is_null());
  EXPECT_EQ(call("StopStream").value, "stopping");
  EXPECT_EQ(turn.get(), "canceled");
  auto replay = call("ReplayStream", Json::array({"s1", 0})).value;
  EXPECT_FALSE(replay["running"]);
  EXPECT_EQ(replay["result"], "canceled");
  EXPECT_EQ(call("AwaitStream", Json::array({"s1"})).value, "canceled");
}

}  // namespace
}  // namespace quorrin::app::test
