// The approval, plan and review gates, answered from other threads.
#include "app/gate.hpp"
#include "app/gates.hpp"
#include "app/slot.hpp"
#include "app_fixture.hpp"

namespace quorrin::app::test {
namespace {

class GatesTest : public AppTest {
 protected:
  // Each test starts from a started, configured app whose workspace holds in.txt, and reading
  // tools ask too, because SetUp turns the read-only option off.
  void SetUp() override {
    AppTest::SetUp();
    start();
    configure();
    // The file that read and edit calls target. Its one line lets the edit test expect one line
    // added and one removed, and its unchanged content proves that nothing was written while a
    // question was open.
    write_text(workspace_ + "/in.txt", "content of in\n");
    // These tests are about the question itself, also for reading tools.
    ASSERT_EQ(call("SetReadOnlyWithoutAsking", Json::array({false})).value["readOnlyWithoutAsking"], false);
  }

  // The conversation the next turns are named for.
  std::string conversation_ = "c1";

  // One turn of `conversation_` whose one tool call is `tool` with `input`;
  // the approval question, or null when none was asked.
  Json turn_with_call(const std::string& id, const std::string& tool, const Json& input, std::optional<bool> answer) {
    // Clears earlier events so that wait_chunk_with and chunks_of see only this turn's chunks, not
    // a question left over from the previous turn.
    host_->ClearEvents();
    // Binds turn `id` to `conversation_`, so allowances given to that conversation apply to the
    // call.
    call("SetConversation", Json::array({id, conversation_}));
    // Two replies are queued: the tool call answers the turn's first request, and "finished"
    // answers the request that carries the tool's result. "c1" here is the tool call's id, not a
    // conversation.
    server_.enqueue(FakeReply::tool_calls({{"c1", tool, input.dump()}}));
    server_.enqueue(FakeReply::text("finished"));
    // The turn runs on its own thread, so this thread can answer its question while the turn waits
    // on the gate.
    auto turn = ask_async(id, "go");
    Json prompt;
    // With no `answer`, nothing waits or answers: the call is expected to run without a question.
    // A question asked anyway would block the turn until the approval time-out, and the scan below
    // would still report it.
    if (answer) {
      prompt = wait_chunk_with("approval");
      // A null prompt means no question came, so nothing is resolved.
      if (!prompt.is_null()) call("ResolveApproval", Json::array({prompt["approval"]["id"], *answer}));
    }
    // A finished turn returns "". A denied call still ends the turn normally, because the model
    // then gets its "finished" reply.
    EXPECT_EQ(turn.get(), "");
    // Returns the inner approval object, not the whole chunk, so callers read q["changes"] or
    // q["rules"] directly. wait_chunk_with, by contrast, gives the whole chunk, hence
    // q["approval"]["id"] elsewhere.
    for (const auto& c : chunks_of(id))
      if (c.contains("approval")) return c["approval"];
    return Json();
  }

  // Queues a read of in.txt and the final answer. The caller starts the turn afterwards.
  void script_read_then_answer() {
    server_.enqueue(FakeReply::tool_calls({{"c1", "read", R"({"file_path":"in.txt"})"}}));
    server_.enqueue(FakeReply::text("finished"));
  }

  // Only the first step chunk is returned. Its "err" is "" when the tool ran, and holds the denial
  // text when it did not.
  Json step_of(const std::string& id) {
    for (const auto& c : chunks_of(id))
      if (c.contains("step")) return c["step"];
    return Json();
  }

  // The program started again over the same configuration folder.
  void restart() {
    // The old App ends before the new one is built over the same workspace and configuration
    // folder, so only what was stored carries over.
    app_.reset();
    policy_ = tools::NewPolicy(workspace_);
    app_ = std::make_unique<App>(policy_);
    // Timings belong to the App, so the new one gets the 20 s defaults again.
    set_timings([](AppTimings&) {});
    // A fresh host, so chunks from before the restart are not seen.
    host_ = std::make_shared<HeadlessHost>();
    start();
    configure();
  }

  // Allows `tool` with `input` for `conversation_` from its approval dialog.
  void allow_for_conversation(const std::string& id, const std::string& tool, const Json& input) {
    host_->ClearEvents();
    call("SetConversation", Json::array({id, conversation_}));
    server_.enqueue(FakeReply::tool_calls({{"c1", tool, input.dump()}}));
    server_.enqueue(FakeReply::text("finished"));
    auto turn = ask_async(id, "go");
    Json q = wait_chunk_with("approval");
    ASSERT_FALSE(q.is_null());
    EXPECT_EQ(call("AllowForConversation", Json::array({q["approval"]["id"]})).value, "resolved");
    EXPECT_EQ(turn.get(), "");
  }

  // Returns the conversation's rule strings, for example ["shell:pytest"].
  Json rules_of(const std::string& conversation) {
    return call("ConversationRules", Json::array({conversation})).value;
  }

  // Shortens one gate's time-out for the rest of the test.
  void set_timings(std::function<void(AppTimings&)> f) {
    // Each call starts again from these values, so it also undoes an earlier shortening:
    // set_timings(approval = 300ms) leaves plan and review at 20 s.
    AppTimings t;
    t.approval = 20s;
    t.plan = 20s;
    t.review = 20s;
    t.modelReview = 10s;
    f(t);
    app_->SetTimingsForTest(t);
  }
};

// Both presets raise a question for a plain read here, because SetUp turned off running read-only
// tools without asking.
TEST_F(GatesTest, AskPresetsWaitForTheUser) {
  for (const char* preset : {"read-only", "workspace-write"}) {
    host_->ClearEvents();
    ASSERT_TRUE(call("SetPermission", Json::array({preset})).ok());
    script_read_then_answer();
    auto turn = ask_async(preset, "read it");
    Json prompt = wait_chunk_with("approval");
    ASSERT_FALSE(prompt.is_null()) << preset;
    EXPECT_EQ(prompt["id"], preset);
    EXPECT_EQ(prompt["approval"]["tool"], "read");
    EXPECT_EQ(prompt["approval"]["input"], R"({"file_path":"in.txt"})");
    std::string id = prompt["approval"]["id"];
    // rfind with position 0 tests whether the id starts with "ap-".
    EXPECT_EQ(id.rfind("ap-", 0), 0u);
    // Answered from another thread, as the page does.
    std::string answer = std::async(std::launch::async, [&] {
                           return call("ResolveApproval", Json::array({id, true})).value.get<std::string>();
                         }).get();
    EXPECT_EQ(answer, "resolved");
    EXPECT_EQ(turn.get(), "");
    EXPECT_EQ(step_of(preset)["err"], "");
    // A resolved question is forgotten, so a second answer to the same id reports "unknown".
    EXPECT_EQ(call("ResolveApproval", Json::array({id, true})).value, "unknown") << "resolved only once";
  }
  // At this point no question is pending, so any id is unknown.
  EXPECT_EQ(call("ResolveApproval", Json::array({"ap-1", false})).value, "unknown");
}

// The option skips the question only for reading tools, and it is kept per preset.
TEST_F(GatesTest, ReadOnlyToolsRunWithoutAskingUnderTheOption) {
  auto snap = call("SetReadOnlyWithoutAsking", Json::array({true})).value;
  EXPECT_EQ(snap["readOnlyWithoutAsking"], true);
  // std::nullopt: the read must run without a question, and a null return confirms that none was
  // asked.
  EXPECT_TRUE(turn_with_call("r", "read", {{"file_path", "in.txt"}}, std::nullopt).is_null());
  EXPECT_EQ(step_of("r")["err"], "");
  // Only reading: a change still asks.
  Json q = turn_with_call("w", "write", {{"file_path", "new.txt"}, {"content", "x\n"}}, false);
  ASSERT_FALSE(q.is_null());
  // The option belongs to the preset: read-only has it off until set.
  snap = call("SetPermission", Json::array({"read-only"})).value;
  EXPECT_EQ(snap["readOnlyWithoutAsking"], false);
  EXPECT_FALSE(turn_with_call("r2", "read", {{"file_path", "in.txt"}}, true).is_null());
  snap = call("SetPermission", Json::array({"workspace-write"})).value;
  // Back on workspace-write, the option set at the start of the test is still on.
  EXPECT_EQ(snap["readOnlyWithoutAsking"], true);
}

TEST_F(GatesTest, AllowedForTheConversationUntilRevokedOrThePresetChanges) {
  // SetConversation returns the conversation's current rules, empty before any allowance.
  EXPECT_TRUE(call("SetConversation", Json::array({"s1", "c1"})).value.empty());
  host_->ClearEvents();
  server_.enqueue(FakeReply::tool_calls({{"c1", "shell", R"({"command":"echo one"})"}}));
  server_.enqueue(FakeReply::text("finished"));
  auto turn = ask_async("s1", "go");
  Json q = wait_chunk_with("approval");
  ASSERT_FALSE(q.is_null());
  EXPECT_EQ(q["approval"]["command"], "echo one");
  EXPECT_EQ(q["approval"]["summary"], "在工作区运行一条命令");
  // A shell rule is "shell:" plus the command's first word: "echo one" gives "shell:echo".
  EXPECT_EQ(q["approval"]["rules"], Json::array({"shell:echo"}));
  EXPECT_EQ(call("AllowForConversation", Json::array({q["approval"]["id"]})).value, "resolved");
  EXPECT_EQ(turn.get(), "");
  EXPECT_EQ(step_of("s1")["err"], "");
  EXPECT_EQ(call("ConversationRules", Json::array({"c1"})).value, Json::array({"shell:echo"}));

  // "echo two" runs without a question, because the rule matches the program, not the whole
  // command.
  EXPECT_TRUE(turn_with_call("s2", "shell", {{"command", "echo two"}}, std::nullopt).is_null());
  EXPECT_EQ(step_of("s2")["err"], "");
  // A chain asks unless every program in it is allowed.
  q = turn_with_call("s3", "shell", {{"command", "echo x && touch y"}}, false);
  ASSERT_FALSE(q.is_null());
  EXPECT_EQ(q["rules"], Json::array({"shell:echo", "shell:touch"}));
  EXPECT_FALSE(fs::exists(workspace_ + "/y"));
  // A turn nobody named belongs to no conversation: asked.
  host_->ClearEvents();
  server_.enqueue(FakeReply::tool_calls({{"c1", "shell", R"({"command":"echo two"})"}}));
  server_.enqueue(FakeReply::text("finished"));
  turn = ask_async("unnamed", "go");
  q = wait_chunk_with("approval");
  ASSERT_FALSE(q.is_null());
  call("ResolveApproval", Json::array({q["approval"]["id"], false}));
  EXPECT_EQ(turn.get(), "");
  // Another conversation asks again.
  conversation_ = "c2";
  // Rules belong to one conversation, so c2 is asked for the same command.
  EXPECT_FALSE(turn_with_call("s4", "shell", {{"command", "echo two"}}, false).is_null());

  // Revoked: asked again.
  conversation_ = "c1";
  // A new turn bound to c1 reports c1's rule still in place.
  EXPECT_EQ(call("SetConversation", Json::array({"x", "c1"})).value, Json::array({"shell:echo"}));
  // RevokeConversationRule returns the rules that remain.
  EXPECT_EQ(call("RevokeConversationRule", Json::array({"c1", "shell:echo"})).value, Json::array());
  EXPECT_FALSE(turn_with_call("s5", "shell", {{"command", "echo two"}}, false).is_null());

  // A new preset forgets every allowance; the same preset again does not.
  host_->ClearEvents();
  server_.enqueue(FakeReply::tool_calls({{"c1", "todo_write", R"({"todos":[]})"}}));
  server_.enqueue(FakeReply::text("finished"));
  call("SetConversation", Json::array({"s7", "c1"}));
  turn = ask_async("s7", "go");
  q = wait_chunk_with("approval");
  ASSERT_FALSE(q.is_null());
  EXPECT_EQ(call("AllowForConversation", Json::array({q["approval"]["id"]})).value, "resolved");
  EXPECT_EQ(turn.get(), "");
  // The question was resolved once, so a second answer to it reports "unknown".
  EXPECT_EQ(call("AllowForConversation", Json::array({q["approval"]["id"]})).value, "unknown");
  // workspace-write is the preset already in force (the restart test shows the program starts on
  // it), so the allowance stays.
  ASSERT_TRUE(call("SetPermission", Json::array({"workspace-write"})).ok());
  EXPECT_EQ(call("ConversationRules", Json::array({"c1"})).value, Json::array({"todo_write"}));
  // A different preset clears every conversation's rules.
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  EXPECT_EQ(call("ConversationRules", Json::array({"c1"})).value, Json::array());
}

TEST_F(GatesTest, AllowancesOutliveARestartUnderTheSamePreset) {
  allow_for_conversation("s1", "shell", {{"command", "pytest -q"}});
  conversation_ = "c2";
  // The allowed write creates a.txt, which the check after the denied rm relies on.
  allow_for_conversation("s2", "write", {{"file_path", "a.txt"}, {"content", "a\n"}});
  restart();
  // c1's rule was given under workspace-write, the preset the program starts with, so it survives
  // the restart.
  EXPECT_EQ(rules_of("c1"), Json::array({"shell:pytest"}));
  // Allowed after the restart without asking; what was not allowed still asks.
  conversation_ = "c1";
  EXPECT_TRUE(turn_with_call("s3", "shell", {{"command", "pytest -q"}}, std::nullopt).is_null());
  // "rm -f a.txt" gives the rule shell:rm, which is not allowed. The denial leaves a.txt in place.
  EXPECT_FALSE(turn_with_call("s4", "shell", {{"command", "rm -f a.txt"}}, false).is_null());
  EXPECT_TRUE(fs::exists(workspace_ + "/a.txt"));

  // A deleted conversation's allowances end with it, for good.
  ASSERT_TRUE(call("DeleteConversations", Json::array({Json::array({"c2"})})).ok());
  EXPECT_EQ(rules_of("c2"), Json::array());
  // A revoked one stays revoked.
  EXPECT_EQ(call("RevokeConversationRule", Json::array({"c1", "shell:pytest"})).value, Json::array());
  restart();
  EXPECT_EQ(rules_of("c1"), Json::array());
  EXPECT_EQ(rules_of("c2"), Json::array());
  // With no allowance left, the stored file drops the sessionRules key entirely.
  EXPECT_FALSE(prefs_json().contains("sessionRules"));
}

TEST_F(GatesTest, AllowancesEndWhenThePresetChanges) {
  allow_for_conversation("s1", "shell", {{"command", "pytest -q"}});
  ASSERT_TRUE(call("SetPermission", Json::array({"read-only"})).ok());
  // Changing the preset ended c1's allowance at once.
  EXPECT_EQ(rules_of("c1"), Json::array());
  // Given under read-only, which is not the preset the program starts with:
  // a restart ends them too, also in the stored file.
  allow_for_conversation("s2", "ls", {{"path", "."}});
  // Stored rules record the preset they were given under.
  EXPECT_EQ(prefs_json()["sessionRules"]["preset"], "read-only");
  restart();
  // The restart comes back on workspace-write, not on the preset the rules were stored with, so
  // they are dropped, from the stored file too.
  EXPECT_EQ(app_->Permissions().current.id, "workspace-write");
  EXPECT_EQ(rules_of("c1"), Json::array());
  EXPECT_FALSE(prefs_json().contains("sessionRules"));
  ASSERT_TRUE(call("SetPermission", Json::array({"read-only"})).ok());
  // Going back to read-only does not bring the dropped rules back.
  EXPECT_EQ(rules_of("c1"), Json::array());
}

TEST_F(GatesTest, FileChangesShowTheirDiffBeforeTheyRun) {
  // Replacing "content" with "text" in the one-line file changes one line: one line removed, one
  // added.
  Json q =
      turn_with_call("e", "edit", {{"file_path", "in.txt"}, {"old_string", "content"}, {"new_string", "text"}}, false);
  ASSERT_FALSE(q.is_null());
  EXPECT_EQ(q["summary"], "修改文件 in.txt");
  ASSERT_EQ(q["changes"].size(), 1u);
  EXPECT_EQ(q["changes"][0]["added"], 1);
  EXPECT_EQ(q["changes"][0]["removed"], 1);
  EXPECT_EQ(q["changes"][0]["kind"], "edited");
  EXPECT_EQ(read_text(workspace_ + "/in.txt"), "content of in\n") << "nothing written while asking";

  // Two lines of new content in a new file: kind "created", two lines added. The preview does not
  // create sub/.
  q = turn_with_call("w", "write", {{"file_path", "sub/new.txt"}, {"content", "a\nb\n"}}, false);
  ASSERT_EQ(q["changes"].size(), 1u);
  EXPECT_EQ(q["changes"][0]["kind"], "created");
  EXPECT_EQ(q["changes"][0]["added"], 2);
  EXPECT_FALSE(fs::exists(workspace_ + "/sub"));
  // An edit that would not apply still asks, without a diff.
  q = turn_with_call("x", "edit", {{"file_path", "in.txt"}, {"old_string", "absent"}, {"new_string", "b"}}, false);
  EXPECT_TRUE(q["changes"].empty());
  // Outside the workspace: no preview is read.
  q = turn_with_call("o", "write", {{"file_path", config_.path() + "/passwd"}, {"content", ""}}, false);
  EXPECT_TRUE(q["changes"].empty());
}

TEST_F(GatesTest, DeniedCallIsNotRun) {
  script_read_then_answer();
  auto turn = ask_async("s", "read it");
  Json prompt = wait_chunk_with("approval");
  ASSERT_FALSE(prompt.is_null());
  EXPECT_EQ(call("ResolveApproval", Json::array({prompt["approval"]["id"], false})).value, "resolved");
  EXPECT_EQ(turn.get(), "");
  // The step records the fixed denial text, the same text the time-out, Stop and failed-review
  // tests expect.
  EXPECT_EQ(step_of("s")["err"], "用户拒绝执行该工具调用");
  // requests()[1] is the model request sent after the denied call, and its messages carry the
  // denial note in place of the tool's output.
  auto second = server_.requests()[1].json["messages"].dump();
  EXPECT_NE(second.find("[tool read was denied by the user]"), std::string::npos);
}

TEST_F(GatesTest, FullAccessNeverAsks) {
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  script_read_then_answer();
  EXPECT_EQ(ask_async("s", "read it").get(), "");
  // No chunk of any turn holds a question under full access.
  for (const auto& c : host_->Chunks()) EXPECT_FALSE(c.contains("approval"));
  EXPECT_EQ(step_of("s")["err"], "");
}

TEST_F(GatesTest, AutoPresetAsksTheModel) {
  // Under auto, the model reviews each call instead of the user: no approval chunk is sent.
  ASSERT_TRUE(call("SetPermission", Json::array({"auto"})).ok());
  struct Case {
    std::string verdict;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"DENY", false}, {"allow.", true}}) {
    host_->ClearEvents();
    // Clearing lets each case count its own three requests: the turn's, the review's and the
    // follow-up's.
    server_.clear_requests();
    server_.enqueue(FakeReply::tool_calls({{"c1", "read", R"({"file_path":"in.txt"})"}}));
    // The reply to the review request. "DENY" denies, and "allow." counts as allowing, trailing
    // period included.
    server_.enqueue(FakeReply::text(c.verdict));
    server_.enqueue(FakeReply::text("finished"));
    EXPECT_EQ(ask_async("s", "read it").get(), "");
    for (const auto& chunk : host_->Chunks()) EXPECT_FALSE(chunk.contains("approval"));
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The review is a separate request with one message, which starts with the fixed instruction.
    const Json& review = reqs[1].json["messages"];
    ASSERT_EQ(review.size(), 1u);
    EXPECT_EQ(review[0]["content"].get<std::string>().rfind("Decide whether the following tool call may run.", 0),
              0u);
    EXPECT_EQ(step_of("s")["err"] == "", c.allowed) << c.verdict;
  }
  // A failing review denies the call.
  host_->ClearEvents();
  server_.enqueue(FakeReply::tool_calls({{"c1", "read", R"({"file_path":"in.txt"})"}}));
  // The review request fails with an HTTP 400, and the call is then denied with the same text a
  // user's denial gives.
  server_.enqueue(FakeReply::json_error(400, "bad request", "invalid_request_error"));
  server_.enqueue(FakeReply::text("finished"));
  EXPECT_EQ(ask_async("s", "read it").get(), "");
  EXPECT_EQ(step_of("s")["err"], "用户拒绝执行该工具调用");
}

TEST_F(GatesTest, UnansweredApprovalTimesOutAsDenied) {
  // Only the approval gate is shortened. Unanswered, it ends after 300 ms as a denial.
  set_timings([](AppTimings& t) { t.approval = 300ms; });
  script_read_then_answer();
  auto turn = ask_async("s", "read it");
  Json prompt = wait_chunk_with("approval");
  ASSERT_FALSE(prompt.is_null());
  EXPECT_EQ(turn.get(), "");
  EXPECT_EQ(step_of("s")["err"], "用户拒绝执行该工具调用");
  // A question that timed out is forgotten like an answered one.
  EXPECT_EQ(call("ResolveApproval", Json::array({prompt["approval"]["id"], true})).value, "unknown");
}

TEST_F(GatesTest, StopEndsAPendingApproval) {
  // The gate would wait 20 s; stopping the turn must end it at once.
  script_read_then_answer();
  auto turn = ask_async("s", "read it");
  Json prompt = wait_chunk_with("approval");
  ASSERT_FALSE(prompt.is_null());
  // The 5 s bounds below are far under the 20 s approval time-out, so passing them shows that
  // Stop, not the time-out, ended the wait.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call("StopStream").value, "stopping");
  ASSERT_EQ(turn.wait_for(5s), std::future_status::ready) << "Stop left the turn blocked on its approval";
  // A stopped turn returns "canceled", unlike the "" of a finished one.
  EXPECT_EQ(turn.get(), "canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(step_of("s")["err"], "用户拒绝执行该工具调用");
  EXPECT_EQ(call("ResolveApproval", Json::array({prompt["approval"]["id"], true})).value, "unknown");
  // The last chunk of the stopped turn still marks it done.
  EXPECT_EQ(chunks_of("s").back()["done"], true);
}

TEST_F(GatesTest, NewTurnEndsThePreviousTurnsApproval) {
  script_read_then_answer();
  // The first turn is left waiting on its question.
  auto first = ask_async("s1", "read it");
  ASSERT_FALSE(wait_chunk_with("approval").is_null());
  server_.enqueue(FakeReply::text("second"));
  // Starting another turn cancels the first, whose question is never answered. The second only has
  // to end normally.
  auto second = ask_async("s2", "other");
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), "canceled");
  EXPECT_EQ(second.get(), "");
}

TEST_F(GatesTest, PlanGate) {
  // Full access, so no approval question comes before the plan gate.
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  // The second of the four mode flags is the one this test needs for the plan gate; ReviewGate
  // sets the third.
  ASSERT_EQ(call("SetAgentModes", Json::array({false, true, false, false})).value, "ok");
  auto plan_call = [&](bool answered = true) {
    server_.enqueue(FakeReply::tool_calls(
        {{"p1", "plan", R"({"summary":"do it","steps":["one","two"],"risks":["none"]})"}}));
    // When the turn is stopped, no request follows the plan, so no reply is queued for one.
    if (answered) server_.enqueue(FakeReply::text("ok"));
  };
  // Declined with a reason, from another thread.
  plan_call();
  auto turn = ask_async("s1", "task");
  Json prompt = wait_chunk_with("plan");
  ASSERT_FALSE(prompt.is_null());
  EXPECT_EQ(prompt["id"], "s1");
  EXPECT_EQ(prompt["plan"]["summary"], "do it");
  EXPECT_EQ(prompt["plan"]["steps"], Json::array({"one", "two"}));
  EXPECT_EQ(prompt["plan"]["risks"], Json::array({"none"}));
  std::string id = prompt["plan"]["id"];
  // Plan question ids start with "pl-".
  EXPECT_EQ(id.rfind("pl-", 0), 0u);
  EXPECT_EQ(std::async(std::launch::async, [&] {
              return call("ResolvePlan", Json::array({id, false, "too risky"})).value.get<std::string>();
            }).get(),
            "resolved");
  EXPECT_EQ(turn.get(), "");
  // A declined plan's step error embeds the user's reason between fixed text, so the model can
  // revise it.
  EXPECT_EQ(step_of("s1")["err"],
            "the user declined this plan: too risky — revise it and propose again, or ask what to change");
  EXPECT_EQ(call("ResolvePlan", Json::array({id, true, ""})).value, "unknown");

  // Stopped: refused at once with 已取消.
  host_->ClearEvents();
  plan_call(false);
  turn = ask_async("s2", "task");
  ASSERT_FALSE(wait_chunk_with("plan").is_null());
  EXPECT_EQ(call("StopStream").value, "stopping");
  ASSERT_EQ(turn.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(turn.get(), "canceled");
  EXPECT_EQ(step_of("s2")["err"],
            "the user declined this plan: 已取消 — revise it and propose again, or ask what to change");

  // Unanswered: 审批超时.
  host_->ClearEvents();
  set_timings([](AppTimings& t) { t.plan = 300ms; });
  plan_call();
  EXPECT_EQ(ask_async("s3", "task").get(), "");
  // A plan time-out declines too, with its own fixed reason.
  EXPECT_EQ(step_of("s3")["err"],
            "the user declined this plan: 审批超时 — revise it and propose again, or ask what to change");
}

TEST_F(GatesTest, ReviewGate) {
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  ASSERT_EQ(call("SetAgentModes", Json::array({false, false, true, false})).value, "ok");
  // Each turn writes `file`, asks for review with review_changes, then ends on "ok".
  auto script = [&](const std::string& file) {
    server_.enqueue(FakeReply::tool_calls(
        {{"w1", "write", Json{{"file_path", file}, {"content", "new\n"}}.dump()}}));
    server_.enqueue(FakeReply::tool_calls({{"r1", "review_changes", R"({"summary":"added a file"})"}}));
    server_.enqueue(FakeReply::text("ok"));
  };
  // Rejected: the created file is removed again.
  script("made.txt");
  auto turn = ask_async("s1", "task");
  Json prompt = wait_chunk_with("review");
  ASSERT_FALSE(prompt.is_null());
  EXPECT_EQ(prompt["id"], "s1");
  ASSERT_EQ(prompt["review"]["changes"].size(), 1u);
  EXPECT_EQ(prompt["review"]["changes"][0]["display"], "made.txt");
  std::string id = prompt["review"]["id"];
  EXPECT_EQ(id.rfind("rv-", 0), 0u);
  // The write has already happened while the review waits, unlike the approval gate's previews.
  EXPECT_TRUE(fs::exists(workspace_ + "/made.txt"));
  EXPECT_EQ(call("ResolveReview", Json::array({id, false, "not wanted"})).value, "resolved");
  EXPECT_EQ(turn.get(), "");
  // Rejecting the review reverts the turn's changes: the created file is removed.
  EXPECT_FALSE(fs::exists(workspace_ + "/made.txt"));

  // Unanswered: the changes stay.
  host_->ClearEvents();
  // Only the review gate is shortened to 300 ms.
  set_timings([](AppTimings& t) { t.review = 300ms; });
  script("kept.txt");
  EXPECT_EQ(ask_async("s2", "task").get(), "");
  // Unlike the approval and plan gates, an unanswered review keeps the changes.
  EXPECT_EQ(read_text(workspace_ + "/kept.txt"), "new\n");
  bool approved = false;
  // The loop keeps the result of the last review_changes step. An unanswered review is reported as
  // approved, with the count of changed files.
  for (const auto& c : chunks_of("s2"))
    if (c.contains("step") && c["step"]["tool"] == "review_changes")
      approved = c["step"]["output"].get<std::string>().rfind("changes approved (1 file(s))", 0) == 0;
  EXPECT_TRUE(approved);
}

TEST(Gates, RevertWithoutAgentAndSlotHandOver) {
  // An App that was never started, with no agent and so no change log, rejects Revert.
  App app(tools::NewPolicy(""));
  auto st = MakeChangeReviewer(app)->Revert({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no change log to revert from");

  // A second answer for the same question is refused without blocking.
  auto slot = std::make_shared<Slot<bool>>();
  // The first offer fills the slot and the second is refused without blocking.
  EXPECT_TRUE(slot->offer(true));
  EXPECT_FALSE(slot->offer(false));
  bool v = false;
  // wait takes a time-out, the contexts that can end it, and the variable that receives the
  // answer. The value given first, true, is what is delivered.
  EXPECT_EQ(slot->wait(10ms, {}, v), Slot<bool>::End::answered);
  EXPECT_TRUE(v);
  // A context that has already ended ends the wait at once.
  auto ctx = Context::background()->child();
  ctx->cancel();
  auto empty = std::make_shared<Slot<bool>>();
  // The context was already cancelled, so the wait ends at once, well before its 10 s.
  EXPECT_EQ(empty->wait(10s, {ctx}, v), Slot<bool>::End::cancelled);
  // A background context never ends, so an empty slot times out after 10 ms.
  EXPECT_EQ(std::make_shared<Slot<bool>>()->wait(10ms, {Context::background()}, v), Slot<bool>::End::timed_out);

  std::set<std::string> ids;
  // 1000 ids with the same prefix are all distinct.
  for (int i = 0; i < 1000; ++i) ids.insert(NewGateID("ap"));
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace quorrin::app::test
