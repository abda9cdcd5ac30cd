// A turn end to end: the page's call, the requests the endpoint sees, the
// chunks the page receives, stopping and replacing turns.
#include "app_fixture.hpp"

namespace quorrin::app::test {
namespace {

using StreamTest = FullAccessAppTest;

TEST_F(StreamTest, TurnEndToEnd) {
  server_.enqueue(FakeReply::stream()
                      .reasoning("thinking")
                      .tool_call("call_1", "write", R"({"file_path":"a.txt","content":"hello\n"})")
                      .finish("tool_calls")
                      .usage(100, 20, 120, 64));
  server_.enqueue(FakeReply::tool_calls(
      {{"call_2", "todo_write", R"({"todos":[{"content":"ship it","status":"in_progress"}]})"}}));
  server_.enqueue(FakeReply::stream().delta("All ", 1).delta("done.", 1).finish("stop").usage(10, 2, 12));

  // The history ends in a user entry of only spaces. The checks below find the new prompt at index
  // 3, so that entry is not sent as a message of its own.
  Json history = Json::array({{{"role", "user"}, {"content", "earlier question"}},
                              {{"role", "assistant"}, {"content", "earlier answer"}},
                              {{"role", "user"}, {"content", "   "}}});
  Json images = Json::array({"data:image/png;base64,iVBORw0KGgo=", ""});
  Json files = Json::array({{{"name", "notes.txt"}, {"content", "note body"}}});
  // Arguments: stream id, prompt, images, files, history. A finished turn returns "".
  auto r = call("AskStream", Json::array({"s1", "please write", images, files, history}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value, "");
  // The full-access fixture lets the write tool create the file in the workspace.
  EXPECT_EQ(read_text(workspace_ + "/a.txt"), "hello\n");

  // What the endpoint saw: system prompt, the history, then the prompt with
  // the attached file and the image.
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const Json& msgs = reqs[0].json["messages"];
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ(msgs[0]["role"], "system");
  EXPECT_EQ(msgs[1]["content"], "earlier question");
  EXPECT_EQ(msgs[2]["role"], "assistant");
  EXPECT_EQ(msgs[3]["role"], "user");
  std::string user = msgs[3].dump();
  EXPECT_NE(user.find("please write\\n\\n<file name=\\\"notes.txt\\\">\\nnote body\\n</file>"), std::string::npos)
      << user;
  EXPECT_NE(user.find("data:image/png;base64,iVBORw0KGgo="), std::string::npos) << user;

  // What the page saw, in order: every chunk carries the stream id and one
  // payload, and the final chunk is last.
  auto chunks = chunks_of("s1");
  // Equal counts mean no chunk went out under another stream id.
  ASSERT_EQ(chunks.size(), host_->Chunks().size()) << "no chunk under another id";
  std::vector<std::string> kinds;
  for (const auto& c : chunks) {
    // Every chunk carries delta, done and error keys, even when they are empty.
    EXPECT_TRUE(c.contains("delta") && c.contains("done") && c.contains("error"));
    for (const char* k : {"reasoning", "usage", "step", "todos", "changes"})
      if (c.contains(k)) kinds.push_back(k);
    if (c["done"] == true) kinds.push_back("done");
    else if (c["delta"] != "") kinds.push_back("delta");
  }
  std::vector<std::string> expected = {"reasoning", "usage", "delta", "step", "delta", "step", "todos",
                                       "delta",     "delta", "usage", "changes", "done"};
  EXPECT_EQ(kinds, expected);
  // The tool announcement is sent as ordinary text delta.
  EXPECT_EQ(chunks[2]["delta"], "\n\n> 已调用工具 `write`\n\n");
  const Json& step = chunks[3]["step"];
  EXPECT_EQ(step["tool"], "write");
  EXPECT_EQ(step["err"], "");
  EXPECT_EQ(chunks[6]["todos"].dump(), R"([{"content":"ship it","status":"in_progress"}])");
  EXPECT_EQ(chunks[1]["usage"].dump(),
            R"({"promptTokens":100,"completionTokens":20,"totalTokens":120,"cachedTokens":64})");
  const Json& final = chunks.back();
  EXPECT_EQ(final["done"], true);
  EXPECT_EQ(final["error"], "");
  ASSERT_EQ(final["changes"].size(), 1u);
  EXPECT_EQ(final["changes"][0]["display"], "a.txt");
  EXPECT_EQ(final["changes"][0]["kind"], "created");
  // The finished turn clears the active stream.
  EXPECT_EQ(app_->activeStreamID(), "");

  // The next turn's changes hold only that turn's edits.
  host_->ClearEvents();
  server_.enqueue(FakeReply::text("nothing to change"));
  EXPECT_EQ(ask_async("s2", "again").get(), "");
  auto last = chunks_of("s2").back();
  EXPECT_EQ(last["done"], true);
  // A turn without edits sends no "changes" key.
  EXPECT_FALSE(last.contains("changes"));
}

TEST_F(StreamTest, EngineErrorReachesPageTwice) {
  server_.enqueue(FakeReply::json_error(400, "model not found", "invalid_request_error"));
  std::string result = ask_async("s1", "hi").get();
  // Engine failures come back as the result, prefixed with "error: ".
  ASSERT_EQ(result.rfind("error: ", 0), 0u) << result;
  auto final = chunks_of("s1").back();
  EXPECT_EQ(final["done"], true);
  // The final chunk's error is the same text without the prefix.
  EXPECT_EQ("error: " + final["error"].get<std::string>(), result);
}

TEST_F(StreamTest, ARateLimitedRequestSaysWhenItIsRetried) {
  // A 429 carrying Retry-After 2 is retried, and the queued text answers the second request.
  server_.enqueue(FakeReply::json_error(429, "Rate limit reached").header("Retry-After", "2"));
  server_.enqueue(FakeReply::text("answer"));
  EXPECT_EQ(ask_async("s", "hi").get(), "");
  std::vector<Json> retries;
  for (const auto& c : chunks_of("s"))
    if (c.contains("retry")) retries.push_back(c["retry"]);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_NE(retries[0]["reason"].get<std::string>().find("Rate limit reached"), std::string::npos);
  retries[0].erase("reason");
  // First retry of 3 attempts, with the delay taken from the header.
  EXPECT_EQ(retries[0], (Json{{"attempt", 1}, {"attempts", 3}, {"delaySeconds", 2}, {"status", 429}}));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(chunks_of("s").back()["done"], true);
}

TEST_F(StreamTest, StopEndsTheTurnAsCanceled) {
  // With no turn running, stopping answers "idle".
  EXPECT_EQ(call("StopStream").value, "idle");
  // hang() keeps the stream open until the turn is cancelled.
  server_.enqueue(FakeReply::stream().delta("partial").hang());
  auto turn = ask_async("s1", "long");
  ASSERT_TRUE(server_.wait_for_requests(1));
  // Waiting for "partial" makes the stop land mid-stream.
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "partial"; }).is_null());
  EXPECT_EQ(app_->activeStreamID(), "s1");
  EXPECT_EQ(call("StopStream").value, "stopping");
  // A stopped turn returns "canceled", while its final chunk has an empty error: cancelling is not
  // reported as a failure.
  EXPECT_EQ(turn.get(), "canceled");
  auto final = chunks_of("s1").back();
  EXPECT_EQ(final["done"], true);
  EXPECT_EQ(final["error"], "");
  EXPECT_EQ(call("StopStream").value, "idle");
  EXPECT_EQ(app_->activeStreamID(), "");
}

TEST_F(StreamTest, SecondTurnCancelsTheFirst) {
  server_.enqueue(FakeReply::stream().delta("first").hang());
  auto first = ask_async("s1", "one");
  ASSERT_TRUE(server_.wait_for_requests(1));
  // Queued only after the first request arrived, so this reply answers the second turn.
  server_.enqueue(FakeReply::text("second answer", 2));
  auto second = ask_async("s2", "two");
  EXPECT_EQ(first.get(), "canceled");
  EXPECT_EQ(second.get(), "");
  EXPECT_EQ(chunks_of("s1").back()["done"], true);
  std::string text;
  for (const auto& c : chunks_of("s2")) text += c["delta"].get<std::string>();
  EXPECT_EQ(text, "second answer");
  EXPECT_EQ(app_->activeStreamID(), "") << "the cancelled turn left the newer registration alone";
}

TEST_F(StreamTest, ConfigureDuringATurnCancelsIt) {
  server_.enqueue(FakeReply::stream().delta("x").hang());
  auto turn = ask_async("s1", "one");
  ASSERT_TRUE(server_.wait_for_requests(1));
  auto before = app_->agent();
  // New key and model replace the agent, which cancels the turn running on the old one.
  EXPECT_EQ(call("Configure", Json::array({server_.base_url(), "k2", "other"})).value, "configured: model=other");
  EXPECT_EQ(turn.get(), "canceled");
  EXPECT_NE(app_->agent(), before);
  EXPECT_EQ(app_->activeStreamID(), "");
}

TEST_F(StreamTest, ContextTokensScaleTheBudget) {
  // A budget three times 1000 tokens cannot hold a 40000-character history
  // turn, so the engine compresses and reports it.
  configure(1000);
  // The run needs full access before asking.
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  server_.enqueue(FakeReply::text("ok"));
  Json history = Json::array();
  for (int i = 0; i < 6; ++i)
    history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::string(8000, 'a' + i)}});
  auto r = call("AskStream", Json::array({"s1", "hi", Json::array(), Json::array(), history}));
  EXPECT_EQ(r.value, "");
  bool compressed = false;
  // Any chunk carrying "compress" shows that compression took place.
  for (const auto& c : chunks_of("s1")) compressed = compressed || c.contains("compress");
  EXPECT_TRUE(compressed);
}

TEST_F(StreamTest, NonStreamedAskReturnsTheReply) {
  server_.enqueue(FakeReply::tool_calls({{"c1", "todo_write", R"({"todos":[{"content":"a","status":"pending"}]})"}}));
  server_.enqueue(FakeReply::text("the answer", 3));
  // Ask is the non-streamed form and returns the reply text as its value.
  auto r = call("Ask", Json::array({"q1", "question", Json::array(), Json::array(), Json::array()}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, "the answer");
  auto chunks = chunks_of("q1");
  ASSERT_EQ(chunks.size(), 2u) << "a step and the todo list, no text and no final chunk";
  EXPECT_EQ(chunks[0]["step"]["tool"], "todo_write");
  EXPECT_TRUE(chunks[1].contains("todos"));
  EXPECT_EQ(app_->activeStreamID(), "");
  EXPECT_EQ(call("Permissions").value["todos"].dump(), R"([{"content":"a","status":"pending"}])");
}

TEST_F(StreamTest, SubagentStatusReachesThePage) {
  // The parent calls a synchronous, read-only subagent. The replies go to the parent's call, then
  // the child, then the parent's final answer.
  server_.enqueue(FakeReply::tool_calls(
      {{"c1", "spawn_subagent", R"({"objective":"look around","name":"kid","mode":"sync","read_only":true})"}}));
  server_.enqueue(FakeReply::text("child report"));
  server_.enqueue(FakeReply::text("parent done"));
  EXPECT_EQ(ask_async("s1", "delegate").get(), "");
  Json running = host_->WaitForChunk([](const Json& c) { return c.contains("subagent") && c["subagent"]["status"] == "running"; });
  ASSERT_FALSE(running.is_null());
  // The running status goes out under the parent's stream id.
  EXPECT_EQ(running["id"], "s1");
  EXPECT_EQ(running["subagent"]["name"], "kid");
  // The final status is published after the waiting turn is released, so it
  // may arrive after the turn ended, under whatever stream is registered then.
  Json completed =
      host_->WaitForChunk([](const Json& c) { return c.contains("subagent") && c["subagent"]["status"] == "completed"; });
  ASSERT_FALSE(completed.is_null());
  EXPECT_EQ(completed["subagent"]["report"], "child report");
  // A completed subagent leaves the list.
  EXPECT_EQ(call("Subagents").value, Json::array());
}

TEST_F(StreamTest, StreamedCompaction) {
  server_.enqueue(FakeReply::text("summary of the talk", 3));
  Json history = Json::array();
  for (int i = 0; i < 8; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "turn " + std::to_string(i)}});
  auto r = call("CompactContextStream", Json::array({"c1", history, 1}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  std::string streamed;
  for (const auto& c : chunks_of("c1")) streamed += c["delta"].get<std::string>();
  EXPECT_NE(streamed.find("summary of the talk"), std::string::npos);
  EXPECT_EQ(chunks_of("c1").back()["done"], true);
  EXPECT_EQ(app_->activeStreamID(), "");
}

TEST_F(StreamTest, StopEndsAStreamedCompaction) {
  server_.enqueue(FakeReply::stream().delta("partial summary").hang());
  Json history = Json::array();
  for (int i = 0; i < 8; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "turn " + std::to_string(i)}});
  // Run on another thread, since the call blocks until the compaction ends.
  auto op = std::async(std::launch::async, [&] { return call("CompactContextStream", Json::array({"c1", history, 1})); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "partial summary"; }).is_null());
  EXPECT_EQ(call("StopStream").value, "stopping");
  // The stop must end the call within 10 seconds.
  ASSERT_EQ(op.wait_for(10s), std::future_status::ready);
  auto r = op.get();
  ASSERT_FALSE(r.ok());
  // Unlike a turn, a stopped compaction is a rejection carrying "context canceled", and the final
  // chunk's error repeats that text.
  EXPECT_NE(r.rejection->find("context canceled"), std::string::npos) << *r.rejection;
  auto final = chunks_of("c1").back();
  EXPECT_EQ(final["done"], true);
  EXPECT_EQ(final["error"], *r.rejection);
  EXPECT_EQ(call("StopStream").value, "idle");
}

// ---- A turn taken up by a page that lost it (a reload) -----------------------

TEST_F(StreamTest, APageThatLostItsTurnFollowsItToTheEnd) {
  // A slow answer: the page goes away after the first piece.
  server_.enqueue(FakeReply::stream().delta("第一段，").delay(300ms).delta("第二段，").delay(300ms).delta("结束。").finish());
  auto turn = ask_async("s1", "long question");
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "第一段，"; }).is_null());

  // The page comes back: replays what it missed, then waits for the end.
  auto replay = call("ReplayStream", Json::array({"s1", 0}));
  ASSERT_TRUE(replay.ok()) << *replay.rejection;
  EXPECT_TRUE(replay.value["known"]);
  EXPECT_TRUE(replay.value["running"]);
  // last is the highest sequence number the replay covered.
  int64_t last = replay.value["last"];
  std::string text;
  for (const auto& c : replay.value["chunks"]) text += c.value("delta", "");
  EXPECT_TRUE(text.starts_with("第一段，")) << text;

  // AwaitStream blocks until the turn ends and returns the turn's own result.
  auto awaited = call("AwaitStream", Json::array({"s1"}));
  ASSERT_TRUE(awaited.ok());
  EXPECT_EQ(awaited.value, "") << "the turn's own result";
  EXPECT_EQ(turn.get(), "");

  // Live chunks after the replay carry the numbers that continue it.
  for (const auto& c : chunks_of("s1"))
    if (c["seq"].get<int64_t>() > last) text += c.value("delta", "");
  EXPECT_EQ(text, "第一段，第二段，结束。");
  EXPECT_EQ(chunks_of("s1").back()["done"], true);

  // An unknown id makes AwaitStream answer "error: ..." and ReplayStream answer known == false.
  auto unknown = call("AwaitStream", Json::array({"never-ran"}));
  EXPECT_TRUE(unknown.value.get<std::string>().starts_with("error: ")) << unknown.value;
  EXPECT_FALSE(call("ReplayStream", Json::array({"never-ran", 0})).value["known"]);
}

TEST_F(StreamTest, AStoppedTurnReplaysAsCanceled) {
  server_.enqueue(FakeReply::stream().delta("partial").hang());
  auto turn = ask_async("s1", "long");
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "partial"; }).is_null());
  EXPECT_EQ(call("StopStream").value, "stopping");
  EXPECT_EQ(turn.get(), "canceled");
  auto replay = call("ReplayStream", Json::array({"s1", 0})).value;
  EXPECT_FALSE(replay["running"]);
  // A turn that has ended replays as not running, with its "canceled" result recorded.
  EXPECT_EQ(replay["result"], "canceled");
  EXPECT_EQ(call("AwaitStream", Json::array({"s1"})).value, "canceled");
}

TEST_F(StreamTest, APageApplyingTheSameSettingsKeepsTheRunningTurn) {
  // A reloaded page applies its settings again at start: unchanged ones
  // leave the agent and its turn alone, changed ones replace both.
  Json same = Json::array({server_.base_url(), "test-key", "test-model", 0, 0});
  server_.enqueue(FakeReply::stream().delta("one").delay(300ms).delta(" two").finish());
  auto turn = ask_async("s1", "q");
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["delta"] == "one"; }).is_null());
  auto before = app_->agent();
  EXPECT_EQ(call("ApplySettings", same).value, "configured: model=test-model");
  EXPECT_EQ(app_->agent(), before);
  EXPECT_EQ(turn.get(), "");

  server_.enqueue(FakeReply::stream().delta("one").hang());
  auto second = ask_async("s2", "q");
  // Any chunk under "s2" shows that the second turn is running before the settings change.
  ASSERT_FALSE(host_->WaitForChunk([](const Json& c) { return c["id"] == "s2"; }).is_null());
  EXPECT_EQ(call("ApplySettings", Json::array({server_.base_url(), "test-key", "other-model", 0, 0})).value,
            "configured: model=other-model");
  EXPECT_NE(app_->agent(), before);
  EXPECT_EQ(second.get(), "canceled");
}

}  // namespace
}  // namespace quorrin::app::test
