// The journal of streamed turns: a replay from any point gives what
// followed, and finished turns are forgotten oldest first. (A turn taken up
// through the page's operations: stream_test.cpp.)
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

}  // namespace
}  // namespace quorrin::app::test
