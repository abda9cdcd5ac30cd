// The window's delivery policy: held while the page loads, capped, one
// batch per frame, everything queued before a reply.
#include "host/event_batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorrin::host {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Batch = std::deque<std::string>;
// A fixed origin on the batch's clock. Every time in these tests is an offset from it, so the
// frame arithmetic depends only on the differences.
const EventBatch::Clock::time_point t0{};

TEST(EventBatch, HoldsEventsUntilThePageHasLoadedThenAsksForOneFlush) {
  EventBatch b(10);
  // Push returns true only when the caller has to ask for a flush. While the page has not loaded
  // it returns false and the event is only queued.
  EXPECT_FALSE(b.Push("a"));
  EXPECT_FALSE(b.Push("b"));
  EXPECT_THAT(b.Take(false, t0 + 1s), IsEmpty()) << "nothing goes to a page that is not there";
  // SetLoaded(true) returns true when events were held, telling the caller to schedule the one
  // flush that delivers them.
  EXPECT_TRUE(b.SetLoaded(true));
  EXPECT_EQ(b.Schedule(t0 + 1s), 0ms) << "the first flush after a quiet spell goes at once";
  EXPECT_FALSE(b.Push("c")) << "a flush is already scheduled";
  // Take's first argument marks the scheduled flush. The held events and the one pushed after
  // scheduling go out together, oldest first.
  EXPECT_THAT(b.Take(true, t0 + 1s), ElementsAre("a", "b", "c"));
  EXPECT_FALSE(b.SetLoaded(true)) << "nothing waits";
}

TEST(EventBatch, KeepsTheNewestWhenThePageIsAwayTooLong) {
  // With room for three, the two oldest of five are dropped and the newest three kept.
  EventBatch b(3);
  for (auto e : {"1", "2", "3", "4", "5"}) b.Push(e);
  EXPECT_EQ(b.queued(), 3u);
  b.SetLoaded(true);
  EXPECT_THAT(b.Take(false, t0), ElementsAre("3", "4", "5"));
}

TEST(EventBatch, AtMostOneEvaluationPerFrame) {
  EventBatch b(10);
  b.SetLoaded(true);
  ASSERT_TRUE(b.Push("a"));
  EXPECT_EQ(b.Schedule(t0 + 1s), 0ms);
  EXPECT_THAT(b.Take(true, t0 + 1s), ElementsAre("a"));
  // The next event within the frame waits for the frame's rest.
  ASSERT_TRUE(b.Push("b"));
  // The flush at 1 s opened a frame, so 5 ms later the next one waits 12 ms, until 17 ms after the
  // last flush.
  EXPECT_EQ(b.Schedule(t0 + 1s + 5ms), 12ms);
  EXPECT_FALSE(b.Push("c"));
  EXPECT_THAT(b.Take(true, t0 + 1s + 17ms), ElementsAre("b", "c"));
  ASSERT_TRUE(b.Push("d")) << "the scheduled flush ran: the next event asks again";
  // A full second after the last flush no frame is open, so the delay is zero again.
  EXPECT_EQ(b.Schedule(t0 + 2s), 0ms);
}

TEST(EventBatch, AReplyTakesWhatWasQueuedAndLeavesTheScheduledFlushPending) {
  EventBatch b(10);
  b.SetLoaded(true);
  ASSERT_TRUE(b.Push("a"));
  b.Schedule(t0 + 1s);
  // A reply's flush passes false: it empties the queue but leaves the scheduled flush pending.
  EXPECT_THAT(b.Take(false, t0 + 1s), ElementsAre("a"));  // the reply's flush
  EXPECT_FALSE(b.Push("b")) << "the scheduled flush is still to come and takes it";
  EXPECT_THAT(b.Take(true, t0 + 1s + 16ms), ElementsAre("b"));
  // The scheduled flush already ran at 16 ms, so this later one finds nothing queued.
  EXPECT_THAT(b.Take(true, t0 + 2s), IsEmpty());
}

TEST(EventBatch, AReloadHoldsEventsAgain) {
  EventBatch b(10);
  b.SetLoaded(true);
  // Marking the page unloaded again, as a reload does, brings back the holding of the first test.
  b.SetLoaded(false);
  EXPECT_FALSE(b.Push("a"));
  EXPECT_THAT(b.Take(false, t0), IsEmpty());
  EXPECT_TRUE(b.SetLoaded(true));
  EXPECT_THAT(b.Take(false, t0), ElementsAre("a"));
}

TEST(EventBatch, TheScriptHandsTheBatchOverInOrder) {
  // The events are joined in order into one JSON array passed to the page's handler, called only
  // if the page defined it. An empty batch still yields an empty array.
  EXPECT_EQ(EventBatch::Script({}), "window.__quorrinEvents&&window.__quorrinEvents([])");
  EXPECT_EQ(EventBatch::Script({R"({"event":"e","data":1})", R"({"event":"e","data":2})"}),
            R"(window.__quorrinEvents&&window.__quorrinEvents([{"event":"e","data":1},{"event":"e","data":2}]))");
}

}  // namespace
}  // namespace quorrin::host
