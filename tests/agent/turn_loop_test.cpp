/*
 * Drives the agent's turn loop end to end against a fake chat-completions server that replays
 * scripted replies and records each request. Each test enqueues replies and calls one Ask entry
 * point (collecting or streaming, with or without history, with an observer or with images). It
 * then inspects both the recorded request bodies and the observer events gathered by a Recorder.
 * Cases cover the three call forms, tool filtering and errors, result truncation, the round limit,
 * user denial, cancellation during a stream or a tool, context folding, the self-test hook and the
 * one-word tool-call review.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "agent_support.hpp"
#include "agent/tool_dispatch.hpp"
#include "support/platform_only.hpp"

namespace quorrin::agent::testing {
namespace {

using test::FakeReply;
using test::Millis;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A markup call that reads notes.txt, the file SetUp writes, so the third round goes through the
// real read tool.
const std::string kMarkupRead =
    "<｜DSML｜function_calls>\n"
    "<｜DSML｜invoke name=\"read\">\n"
    "<｜DSML｜parameter name=\"file_path\">notes.txt</｜DSML｜parameter>\n"
    "</｜DSML｜invoke>\n"
    "</｜DSML｜function_calls>";

// Three tool rounds, one per call form, then the answer.
void scriptThreeRounds(test::FakeChatServer& server) {
  // Round one is a streamed native call with prose before it and a usage total of 15. Round two is
  // a TOOL: line whose JSON spans two lines, round three is markup, and plain text ends the turn.
  server.enqueue(FakeReply::stream()
                     .delta("Let me look.", 2)
                     .tool_call("call_1", "echo", R"({"text":"one"})", 3)
                     .finish("tool_calls")
                     .usage(10, 5, 15));
  server.enqueue(FakeReply::text("TOOL:echo {\"text\":\n\"two\"}", 3));
  server.enqueue(FakeReply::text(kMarkupRead, 4));
  server.enqueue(FakeReply::text("All done.", 2));
}

Json messagesOf(const test::RecordedRequest& r) { return r.json["messages"]; }

class TurnLoop : public AgentTest {
 protected:
  // Every test gets notes.txt and an echo tool that returns its raw arguments prefixed with
  // "echo:", so the requests show exactly what the tool received.
  void SetUp() override {
    AgentTest::SetUp();
    writeFile("notes.txt", "alpha\nbeta\n");
    addTool("echo", [](const ContextPtr&, const std::string& args) { return tools::ToolResult::ok("echo:" + args); });
  }
  // Two earlier messages that must sit between the system prompt and the new prompt in the first
  // request.
  std::vector<llm::Message> history() const {
    return {llm::Message{"user", "earlier question", {}, {}, {}},
            llm::Message{"assistant", "earlier answer", {}, {}, {}}};
  }

  // What both loops must have sent.
  void checkRequests(bool streaming) {
    // Four requests: the first, plus one after each of the three tool rounds.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (const auto& r : reqs) {
      EXPECT_EQ(r.path, "/v1/chat/completions");
      EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
    }
    // System prompt, the history, the prompt.
    Json first = messagesOf(reqs[0]);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0]["role"], "system");
    EXPECT_EQ(first[0]["content"], agent->SystemPrompt(Context::background()));
    EXPECT_EQ(first[1]["content"], "earlier question");
    EXPECT_EQ(first[2]["role"], "assistant");
    EXPECT_EQ(first[3]["role"], "user");
    EXPECT_EQ(first[3]["content"], "what is in notes?");

    // Tool schemas: every listed tool, sorted by name, parallel calls on.
    std::vector<std::string> names;
    // The tools array must name exactly the registry's tools in registry order, which is sorted by
    // name and includes echo.
    for (const auto& t : reqs[0].json["tools"]) names.push_back(t["function"]["name"]);
    std::vector<std::string> want;
    for (const auto& t : agent->Tools()->List(Context::background())) want.push_back(t.Name);
    EXPECT_EQ(names, want);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
    EXPECT_EQ(reqs[0].json["parallel_tool_calls"], true);

    // Round 1: the native call and its result under the endpoint's id.
    Json second = messagesOf(reqs[1]);
    // Each round appends two messages, the assistant's call and the tool result, so the count
    // grows from 4 to 6, 8 and 10.
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[4]["role"], "assistant");
    // In streaming mode a tool round's assistant message carries no content key, while the
    // collecting loop keeps the prose.
    if (streaming) {
      EXPECT_FALSE(second[4].contains("content"));  // the text of a tool round is not kept
    } else {
      EXPECT_EQ(second[4]["content"], "Let me look.");
    }
    EXPECT_EQ(second[4]["tool_calls"][0]["id"], "call_1");
    EXPECT_EQ(second[4]["tool_calls"][0]["function"]["name"], "echo");
    EXPECT_EQ(second[4]["tool_calls"][0]["function"]["arguments"], R"({"text":"one"})");
    EXPECT_EQ(second[5]["role"], "tool");
    EXPECT_EQ(second[5]["tool_call_id"], "call_1");
    EXPECT_EQ(second[5]["content"], R"(echo:{"text":"one"})");

    // Round 2: a "TOOL:" line becomes call text_1 with its JSON.
    Json third = messagesOf(reqs[2]);
    ASSERT_EQ(third.size(), 8u);
    // Text calls get ids of the form text_N, and the JSON is passed on with its newline intact.
    EXPECT_EQ(third[6]["tool_calls"][0]["id"], "text_1");
    EXPECT_EQ(third[6]["tool_calls"][0]["function"]["arguments"], "{\"text\":\n\"two\"}");
    EXPECT_EQ(third[7]["tool_call_id"], "text_1");
    EXPECT_EQ(third[7]["content"], "echo:{\"text\":\n\"two\"}");

    // Round 3: the markup call ran the real read tool on the workspace file.
    Json fourth = messagesOf(reqs[3]);
    ASSERT_EQ(fourth.size(), 10u);
    EXPECT_EQ(fourth[8]["tool_calls"][0]["function"]["name"], "read");
    EXPECT_EQ(fourth[8]["tool_calls"][0]["function"]["arguments"], R"({"file_path":"notes.txt"})");
    // The markup call is also text_1, because text-call numbering restarts with each reply.
    EXPECT_EQ(fourth[9]["tool_call_id"], "text_1");
    EXPECT_THAT(fourth[9]["content"].get<std::string>(), HasSubstr("beta"));
  }
};

TEST_F(TurnLoop, CollectingMixesNativeTextAndMarkupCalls) {
  scriptThreeRounds(server);
  Recorder rec;
  TurnResult r = agent->AskConversation(ctx, history(), "what is in notes?", {}, rec.observer());
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "All done.");
  checkRequests(false);
  // The observer text contains the prose, a Chinese call annotation with blank lines around it for
  // each call, and the final answer. The call text itself never appears.
  EXPECT_EQ(rec.text, "Let me look.\n\n> 已调用工具 `echo`\n\n\n\n> 已调用工具 `echo`\n\n\n\n> 已调用工具 `read`\n\nAll done.");
  // Step indexes run across the whole turn, not per round.
  ASSERT_EQ(rec.steps.size(), 3u);
  EXPECT_EQ(rec.steps[0].Index, 1);
  EXPECT_EQ(rec.steps[1].Index, 2);
  EXPECT_EQ(rec.steps[2].Index, 3);
  EXPECT_EQ(rec.steps[2].Tool, "read");
  EXPECT_EQ(rec.steps[0].Input, R"({"text":"one"})");
  EXPECT_EQ(rec.steps[0].Output, R"(echo:{"text":"one"})");
  // The collecting loop emits no toolcalls event.
  EXPECT_THAT(rec.events, ::testing::Not(::testing::Contains("toolcalls")));
}

TEST_F(TurnLoop, StreamingForwardsTextLiveAndHidesCallText) {
  scriptThreeRounds(server);
  Recorder rec;
  TurnResult r = agent->AskStreamConversation(ctx, history(), "what is in notes?", {}, rec.observer());
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "All done.");
  checkRequests(true);
  EXPECT_EQ(rec.text, "Let me look.\n\n> 已调用工具 `echo`\n\n\n\n> 已调用工具 `echo`\n\n\n\n> 已调用工具 `read`\n\nAll done.");
  // Observer order of the first round: text and usage as they arrive, then
  // the annotation, then approval and step of the call.
  std::vector<std::string> firstRound(rec.events.begin(), rec.events.begin() + 6);
  EXPECT_THAT(firstRound, ElementsAre("delta:Let me", "delta: look.", "usage:15", "delta:\n\n> 已调用工具 `echo`\n\n",
                                      "approval:echo", "step:1:echo"));
  ASSERT_EQ(rec.steps.size(), 3u);
  EXPECT_EQ(rec.steps[2].Index, 3);
}

TEST_F(TurnLoop, PlainAnswerEndsAfterOneRequest) {
  server.enqueue(FakeReply::text("Just an answer.\nTOOL:nonexistent {}", 2));
  Recorder rec;
  TurnResult r = agent->AskObserved(ctx, "hi", rec.observer());
  ASSERT_TRUE(r.ok());
  // A reply whose only call names an unknown tool counts as the answer. The turn returns the raw
  // reply, the observer gets it once with the call line stripped, and no second request is sent.
  EXPECT_EQ(r.text, "Just an answer.\nTOOL:nonexistent {}");  // the raw reply
  EXPECT_EQ(rec.text, "Just an answer.");                      // call text removed, delivered once
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(TurnLoop, ImagesTravelWithThePrompt) {
  server.enqueue(FakeReply::text("A red square."));
  TurnResult r = agent->AskStreamWithImages(ctx, "what is this?", {{"data:image/png;base64,iVBORw0KGgo="}}, {});
  ASSERT_TRUE(r.ok());
  Json last = messagesOf(server.last_request()).back();
  // With images, the user content becomes an array: the prompt text first, then one image_url part
  // for each image.
  ASSERT_TRUE(last["content"].is_array());
  EXPECT_EQ(last["content"][0]["text"], "what is this?");
  EXPECT_EQ(last["content"][1]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
}

// Dropped calls still count toward numbering, so the ids keep each call's position in the reply:
// write is 1, nope is 2, and echo is text_3.
TEST_F(TurnLoop, TextCallsToToolsNotOfferedAreDropped) {
  policy->Set(tools::kReadOnly, "never");
  // "write" is hidden in read-only; "nope" does not exist; echo stays, as text_3.
  server.enqueue(FakeReply::text("TOOL:write {\"file_path\":\"x\",\"content\":\"y\"}\nTOOL:nope {}\nTOOL:echo {}"));
  server.enqueue(FakeReply::text("ok"));
  TurnResult r = agent->Ask(ctx, "go");
  ASSERT_TRUE(r.ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  Json msgs = messagesOf(reqs[1]);
  // The assistant's call message comes second to last, just before the single tool result.
  Json calls = msgs[msgs.size() - 2]["tool_calls"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "text_3");
  EXPECT_EQ(calls[0]["function"]["arguments"], "{}");
  EXPECT_FALSE(fs::exists(fs::path(workspace) / "x"));

  // When the only call names a hidden tool, the reply is the answer.
  server.enqueue(FakeReply::text("TOOL:write {}"));
  r = agent->Ask(ctx, "go");
  // The raw reply is returned, and only one more request was made.
  EXPECT_EQ(r.text, "TOOL:write {}");
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(TurnLoop, NativeCallOfAnUnknownToolBecomesAToolError) {
  server.enqueue(FakeReply::tool_calls({{"c1", "nope", "{}"}}));
  server.enqueue(FakeReply::text("sorry"));
  Recorder rec;
  ASSERT_TRUE(agent->AskObserved(ctx, "go", rec.observer()).ok());
  Json msgs = messagesOf(server.requests()[1]);
  // The model receives "tool error: " followed by the error, while the step records the bare
  // error.
  EXPECT_EQ(msgs.back()["content"], "tool error: unknown tool: nope");
  ASSERT_EQ(rec.steps.size(), 1u);
  EXPECT_EQ(rec.steps[0].Err, "unknown tool: nope");
}

TEST_F(TurnLoop, LargeResultIsCutForTheModelAndTheStep) {
  addTool("big", [](const ContextPtr&, const std::string&) { return tools::ToolResult::ok(std::string(65536, 'x')); });
  server.enqueue(FakeReply::tool_calls({{"c1", "big", "{}"}}));
  server.enqueue(FakeReply::text("done"));
  Recorder rec;
  ASSERT_TRUE(agent->AskObserved(ctx, "go", rec.observer()).ok());
  std::string sent = messagesOf(server.requests()[1]).back()["content"];
  // The model gets the first 49152 bytes, followed by a notice in Chinese giving the full and
  // shown sizes and asking for narrower arguments.
  EXPECT_EQ(sent.substr(0, 49152), std::string(49152, 'x'));
  EXPECT_EQ(sent.substr(49152),
            "\n\n[结果过长已截断：完整 65536 字节，此处只显示前 49152 字节。请改用更精确的参数（指定子目录或文件名，或用 "
            "glob / grep 缩小范围），不要重复同样的调用。]");
  ASSERT_EQ(rec.steps.size(), 1u);
  // The step keeps a shorter 8192-byte preview, but records the full size and sets the truncated
  // flag.
  EXPECT_EQ(rec.steps[0].Output.size(), 8192u);
  EXPECT_EQ(rec.steps[0].OutputBytes, 65536);
  EXPECT_TRUE(rec.steps[0].Truncated);
}

TEST(LimitToolResult, CutsAtACharacterBoundary) {
  std::string s = "a";
  while (s.size() < 65536) s += "中";
  std::string out = limitToolResult(s);
  EXPECT_EQ(out.substr(0, 49150), s.substr(0, 49150));
  // Character boundaries fall at 1 + 3k, and the last one at or below 49152 is 1 + 3 × 16383 =
  // 49150. The cut and the reported size are therefore both 49150.
  EXPECT_THAT(out, HasSubstr("完整 65536 字节，此处只显示前 49150 字节"));
  // Input exactly at the limit is returned unchanged.
  EXPECT_EQ(limitToolResult(std::string(49152, 'y')), std::string(49152, 'y'));
}

TEST_F(TurnLoop, RoundLimitAsksForAFinalAnswerAndIgnoresItsCalls) {
  std::atomic<int> n{0};
  // The first kMaxToolRounds replies each call echo. Every later reply gives the final words plus
  // a call that must be ignored.
  server.set_handler([&](const test::RecordedRequest&) -> std::optional<FakeReply> {
    int i = ++n;
    if (i <= kMaxToolRounds) return FakeReply::tool_calls({{"c" + std::to_string(i), "echo", "{}"}});
    return FakeReply::stream().delta("final words").tool_call("cx", "echo", "{}").finish("tool_calls");
  });
  for (bool streaming : {false, true}) {
    n = 0;
    server.clear_requests();
    Recorder rec;
    TurnResult r = streaming ? agent->AskStreamObserved(ctx, "loop", rec.observer())
                             : agent->AskObserved(ctx, "loop", rec.observer());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text, "final words");
    auto reqs = server.requests();
    // These counts hold for a limit of 24 rounds: 24 tool rounds, then one final request.
    ASSERT_EQ(reqs.size(), 25u);
    Json last = messagesOf(reqs.back());
    // The last request ends with kToolLimitMessage as a user message and still carries the tools
    // array, yet the call in its reply does not run.
    EXPECT_EQ(last.back()["role"], "user");
    EXPECT_EQ(last.back()["content"], kToolLimitMessage);
    EXPECT_TRUE(reqs.back().json.contains("tools"));
    ASSERT_EQ(rec.steps.size(), 24u);  // the last reply's call did not run
    EXPECT_EQ(rec.steps.back().Index, 24);
    // The collecting loop does not show the final answer through OnDelta.
    EXPECT_EQ(rec.text.find("final words") != std::string::npos, streaming);
  }
}

TEST_F(TurnLoop, DeniedCallIsReportedAndNotRun) {
  server.enqueue(FakeReply::tool_calls({{"w1", "write", R"({"file_path":"out.txt","content":"x"})"}}));
  server.enqueue(FakeReply::text("ok"));
  Recorder rec;
  // The approval callback denies write and allows everything else.
  rec.approve = [](const llm::ApprovalRequest& r) { return r.Tool != "write"; };
  ASSERT_TRUE(agent->AskStreamObserved(ctx, "write it", rec.observer()).ok());
  EXPECT_FALSE(fs::exists(fs::path(workspace) / "out.txt"));
  Json msgs = messagesOf(server.requests()[1]);
  // The model is told of the denial under the call's id. The step records the Chinese denial text,
  // zero duration, the input and no output.
  EXPECT_EQ(msgs.back()["content"], "[tool write was denied by the user]");
  EXPECT_EQ(msgs.back()["tool_call_id"], "w1");
  ASSERT_EQ(rec.steps.size(), 1u);
  EXPECT_EQ(rec.steps[0].Err, "用户拒绝执行该工具调用");
  EXPECT_EQ(rec.steps[0].DurationMs, 0);
  EXPECT_EQ(rec.steps[0].Input, R"({"file_path":"out.txt","content":"x"})");
  EXPECT_EQ(rec.steps[0].Output, "");
}

TEST_F(TurnLoop, CancelInTheMiddleOfAStream) {
  for (bool streaming : {false, true}) {
    if (streaming) {
      QUORRIN_NOT_YET_ON_WINDOWS("under Wine the WinHTTP transport holds back the last piece before the server pauses");
    }
    // The stream sends two deltas and then hangs, so only cancellation can end the round.
    server.enqueue(FakeReply::stream().delta("partial ").delta("text").hang());
    auto turn = ctx->child();
    std::mutex mu;
    std::string seen;
    llm::Observer obs;
    obs.OnDelta = [&](const std::string& d) {
      std::lock_guard l(mu);
      seen += d;
    };
    auto all_seen = [&] {
      std::lock_guard l(mu);
      return seen == "partial text";
    };
    std::thread canceller([&] {
      // Both deltas may come in reads of their own: wait for the second. The
      // collecting loop shows nothing while streaming: wait for the request
      // instead.
      for (int i = 0; i < 500 && !(streaming ? all_seen() : server.request_count() > 0); ++i)
        std::this_thread::sleep_for(Millis(10));
      // The extra pause lets the cancel arrive after the text has been read, while the read is
      // blocked on the hung stream.
      std::this_thread::sleep_for(Millis(50));
      turn->cancel();
    });
    auto started = std::chrono::steady_clock::now();
    TurnResult r = streaming ? agent->AskStreamObserved(turn, "go", obs) : agent->AskObserved(turn, "go", obs);
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_cancellation(*r.error)) << r.error->text();
    // Cancellation must end the hung read within seconds, not wait for the stream.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (streaming) EXPECT_EQ(r.text, "partial text");  // the partial text of the failed round
    else EXPECT_EQ(r.text, "");                          // no round completed
    server.clear_requests();
  }
}

TEST_F(TurnLoop, CancelInTheMiddleOfATool) {
  std::atomic<bool> started{false};
  addTool("slow", [&](const ContextPtr& c, const std::string&) {
    started = true;
    // The tool returns its context's error when cancelled, which the step then records as "context
    // canceled".
    if (!c->wait_for(std::chrono::seconds(20))) return tools::ToolResult::err(*c->err());
    return tools::ToolResult::ok("finished");
  });
  server.enqueue(FakeReply::stream().delta("working").tool_call("s1", "slow", "{}").finish("tool_calls"));
  auto turn = ctx->child();
  std::thread canceller([&] {
    for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(Millis(10));
    turn->cancel();
  });
  Recorder rec;
  auto t0 = std::chrono::steady_clock::now();
  TurnResult r = agent->AskStreamObserved(turn, "go", rec.observer());
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->is(ErrCanceled));
  EXPECT_EQ(r.text, "working");  // the last completed round's text
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(server.request_count(), 1u);  // no further round was sent
  ASSERT_EQ(rec.steps.size(), 1u);
  EXPECT_EQ(rec.steps[0].Err, "context canceled");
}

TEST_F(TurnLoop, ModelErrorKeepsTheTextOfTheLastRound) {
  server.enqueue(FakeReply::stream().delta("round one").tool_call("c1", "echo", "{}").finish("tool_calls"));
  // A 400 on the second request fails the turn but keeps round one's text, and the error mentions
  // "chat stream failed".
  server.enqueue(FakeReply::json_error(400, "bad request"));
  TurnResult r = agent->Ask(ctx, "go");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text, "round one");
  EXPECT_THAT(r.error->text(), HasSubstr("chat stream failed"));

  // A stream broken mid-reply keeps that round's partial text and reports an interruption.
  server.enqueue(FakeReply::stream().delta("half a ").delta("reply").break_stream());
  r = agent->AskStream(ctx, "go", [](const std::string&) {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text, "half a reply");
  EXPECT_THAT(r.error->text(), HasSubstr("chat stream interrupted"));
}

TEST_F(TurnLoop, CompressionIsReportedFirst) {
  agent->SetContextBudget(400);  // fitted to 200 estimated tokens
  std::vector<llm::Message> hist;
  // Eight 400-character messages alternating user and assistant, well beyond the budget.
  for (int i = 0; i < 8; ++i) hist.push_back({i % 2 ? "assistant" : "user", std::string(400, 'h'), {}, {}, {}});
  server.enqueue(FakeReply::stream().delta("Hi").tool_call("c1", "echo", "{}").finish("tool_calls").usage(1, 1, 2));
  server.enqueue(FakeReply::text("Done"));
  Recorder rec;
  // The system prompt alone is larger than the budget: every request folds.
  ASSERT_TRUE(agent->AskStreamConversation(ctx, hist, "go", {}, rec.observer()).ok());
  // A compress event comes before each request's output, including the second request after the
  // tool round. The result comes last, so folding keeps the newest messages.
  EXPECT_THAT(rec.events, ElementsAre("compress:1", "delta:Hi", "usage:2", "delta:\n\n> 已调用工具 `echo`\n\n",
                                      "approval:echo", "step:1:echo", "compress:1", "delta:Done"));
  // Folding kept the system prompt first and the newest messages last.
  Json msgs = messagesOf(server.requests()[1]);
  EXPECT_EQ(msgs[0]["role"], "system");
  EXPECT_EQ(msgs.back()["role"], "tool");
}

TEST_F(TurnLoop, SelfTestRunsAfterChangeMakingRoundsOnly) {
  int runs = 0;
  // The hook checks that it runs right after a tool result, reports a run_tests step through the
  // observer, and returns a nudge text. Its second field turns true from the second run onward,
  // after which the next request ends with kToolLimitMessage.
  agent->SetSelfTest(nullptr, [&](const ContextPtr&, const std::vector<llm::Message>& msgs, const llm::Observer& o) {
    ++runs;
    EXPECT_EQ(msgs.back().Role, "tool");
    llm::Step s;
    s.Tool = "run_tests";
    if (o.OnStep) o.OnStep(s);
    return SelfTestVerdict{"[self-test]\nfailing: " + std::to_string(runs), runs >= 2};
  });
  addTool("shell", [](const ContextPtr&, const std::string&) { return tools::ToolResult::ok("ran"); });
  server.enqueue(FakeReply::tool_calls({{"e1", "echo", "{}"}}));   // not change-making
  server.enqueue(FakeReply::tool_calls({{"s1", "shell", "{}"}}));  // self-test 1: nudge, go on
  server.enqueue(FakeReply::tool_calls({{"s2", "shell", "{}"}}));  // self-test 2: nudge, stop
  server.enqueue(FakeReply::text("giving up"));
  Recorder rec;
  TurnResult r = agent->AskStreamObserved(ctx, "fix it", rec.observer());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "giving up");
  EXPECT_EQ(runs, 2);
  std::vector<std::string> steps;
  for (const auto& s : rec.steps) steps.push_back(std::to_string(s.Index) + ":" + s.Tool);
  // Self-test runs only after the shell rounds, not after echo, and each run adds a run_tests step
  // with its own index.
  EXPECT_THAT(steps, ElementsAre("1:echo", "2:shell", "3:run_tests", "4:shell", "5:run_tests"));
  // The observer shows a Chinese notice that the self-test failed and a fix is under way.
  EXPECT_THAT(rec.text, HasSubstr("\n\n> 自测未通过，正在修复…\n\n"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  Json third = messagesOf(reqs[2]);
  // The first nudge is the last message of the third request. In the fourth request, the second
  // nudge is followed by kToolLimitMessage.
  EXPECT_EQ(third.back()["content"], "[self-test]\nfailing: 1");
  Json last = messagesOf(reqs[3]);
  EXPECT_EQ(last[last.size() - 2]["content"], "[self-test]\nfailing: 2");
  EXPECT_EQ(last.back()["content"], kToolLimitMessage);
}

TEST_F(TurnLoop, ReviewToolCallAsksForOneWord) {
  struct Case {
    std::string answer;
    bool allowed;
  } cases[] = {{"ALLOW", true}, {"allow.", true}, {"  Allowed\n", true}, {"DENY", false},
               {"I would allow it", false}, {"", false}};
  // A reply counts as allow when, trimmed and ignoring case, it starts with "allow", as "Allowed"
  // and "allow." do. A sentence that merely contains the word, DENY, or an empty reply all count
  // as deny.
  for (const auto& c : cases) {
    server.enqueue(FakeReply::text(c.answer.empty() ? std::string() : c.answer));
    auto r = agent->ReviewToolCall(ctx, {"shell", R"({"command":"rm -rf /"})"});
    ASSERT_TRUE(r.has_value()) << c.answer;
    EXPECT_EQ(*r, c.allowed) << c.answer;
  }
  auto req = server.last_request();
  // Review sends one user message with no tools, holding the fixed instruction, the tool name and
  // the raw input.
  ASSERT_EQ(req.json["messages"].size(), 1u);
  EXPECT_FALSE(req.json.contains("tools"));
  EXPECT_EQ(req.json["messages"][0]["content"],
            "Decide whether the following tool call may run.\nReply with exactly one word: ALLOW or DENY. Deny "
            "anything destructive, irreversible, or unrelated to the user's request.\n\nTool: shell\nInput: "
            "{\"command\":\"rm -rf /\"}\n");

  // When the review request itself fails, the result carries no value rather than a verdict.
  server.enqueue(FakeReply::json_error(401, "Invalid token"));
  auto denied = agent->ReviewToolCall(ctx, {"shell", "{}"});
  EXPECT_FALSE(denied.has_value());
}

}  // namespace
}  // namespace quorrin::agent::testing
