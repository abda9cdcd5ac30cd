/*
 * Exercises the sub-agent runner against a fake chat server, where a Router gives each
 * conversation its own scripted reply queue, keyed by its first user message, and a StatusLog
 * records every status the runner publishes. The SubagentTest fixture installs the router as the
 * server handler, then enables sub-agents on the agent with the log's callback, so tests can drive
 * children three ways: through the parent's turn, through the spawn_subagent tool, or through the
 * runner directly. The tests then check the replies, the recorded requests, the published statuses
 * and the task store. TearDown stops the server before waiting for the runner, because children
 * stuck on hanging replies only finish once the server ends them.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_support.hpp"
#include "agent/subagent.hpp"
#include "agent/tasks.hpp"
#include "support/platform_only.hpp"
#include "tools/policy.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

// Routes each chat request by its first "user" message (the parent's prompt
// or a child's objective) to a queue of replies of its own, so parallel
// agents never take each other's replies.
class Router {
 public:
  // Replies for one key are served in the order they were added, so a test scripts a
  // conversation's rounds by calling add in sequence.
  void add(const std::string& first_user, FakeReply reply) {
    std::lock_guard lock(mu_);
    queues_[first_user].push_back(std::move(reply));
  }
  test::FakeChatServer::Handler handler() {
    // The lambda captures this, so the Router must outlive the server's use of the handler, which
    // holds as both live in the fixture. The key is computed before taking the lock because
    // firstUser only reads the request.
    return [this](const test::RecordedRequest& req) -> std::optional<FakeReply> {
      std::string key = firstUser(req.json);
      std::lock_guard lock(mu_);
      auto& q = queues_[key];
      // An unscripted request gets a 500 that names its key instead of hanging, so a missing add
      // shows up as a failed run with a readable reason. operator[] above also creates an empty
      // queue for an unknown key, which is harmless.
      if (q.empty()) return FakeReply::json_error(500, "no reply scripted for " + key);
      FakeReply r = std::move(q.front());
      q.pop_front();
      return r;
    };
  }
  // Returns the content of the first message whose role is "user" and whose content is a string;
  // non-string contents are skipped. It returns "" for a body that is not an object, has no
  // "messages", or has no such message. Because later rounds only append messages, every request
  // in one conversation maps to the same key.
  static std::string firstUser(const Json& body) {
    if (!body.is_object() || !body.contains("messages")) return "";
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "user" && m["content"].is_string()) return m["content"].get<std::string>();
    }
    return "";
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<FakeReply>> queues_;
};

// Every published status, with a way to wait for one.
class StatusLog {
 public:
  SubagentStatusCallback callback() {
    // Each result is appended under the lock, and waiters are woken after the lock is released.
    return [this](const SubagentResult& r) {
      {
        std::lock_guard lock(mu_);
        results_.push_back(r);
      }
      cv_.notify_all();
    };
  }
  // Every wake rescans the whole log, so a status published before the call still counts. The
  // first matching entry is returned, or nullopt if none appears within the timeout.
  std::optional<SubagentResult> waitFor(const std::string& name, const std::string& status,
                                        std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    std::optional<SubagentResult> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& r : results_) {
        if (r.Name == name && r.Status == status) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Statuses come back in publish order, so tests can assert the full sequence, such as running
  // then completed.
  std::vector<std::string> statusesOf(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : results_) {
      if (r.Name == name) out.push_back(r.Status);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SubagentResult> results_;
};

// Builds a reply holding exactly one tool call, with the given id, tool name and raw JSON
// arguments.
FakeReply callReply(const std::string& id, const std::string& name, const std::string& args) {
  return FakeReply::tool_calls({{id, name, args}});
}

// Collects tools[*].function.name from a request body, or returns an empty list when the body has
// no "tools" key.
std::vector<std::string> toolNames(const Json& body) {
  std::vector<std::string> out;
  if (body.contains("tools")) {
    for (const auto& t : body["tools"]) out.push_back(t["function"]["name"].get<std::string>());
  }
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class SubagentTest : public testing::AgentTest {
 protected:
  // The handler is set before the runner exists, so even the first child request is routed. The
  // runner publishes to the status log from the start.
  void SetUp() override {
    AgentTest::SetUp();
    server.set_handler(router.handler());
    runner = EnableSubagents(agent, 0, statuses.callback());
    ASSERT_TRUE(runner);
  }
  void TearDown() override {
    // Without stopping the server first, WaitIdle would wait on replies scripted with hang() that
    // never end.
    server.stop();  // ends stalled replies
    if (runner) {
      EXPECT_TRUE(runner->WaitIdle(20s));
    }
    AgentTest::TearDown();
  }

  // Returns the first task whose label matches. Sub-agent tasks take the sub-agent's name as their
  // label.
  std::optional<Task> taskOf(const std::string& label) {
    for (const auto& t : agent->Tasks()->List()) {
      if (t.Label == label) return t;
    }
    return std::nullopt;
  }

  // Goes through the tool registry by name, the same path a model's tool call takes.
  tools::ToolResult spawn(const ContextPtr& c, const std::string& args) {
    return agent->Tools()->Resolve(c, "spawn_subagent", args);
  }

  Router router;
  StatusLog statuses;
  std::shared_ptr<SubagentRunner> runner;
};

TEST_F(SubagentTest, SyncSpawnThroughTheParentsTurn) {
  // The objective is sent padded with spaces, yet the child's replies are keyed by "count the
  // files", so this only passes if the objective is trimmed before it becomes the child's first
  // user message.
  router.add("summarise the repo", callReply("c1", "spawn_subagent", R"({"objective":" count the files ","name":"counter"})"));
  router.add("summarise the repo", FakeReply::text("The child says three."));
  router.add("count the files", callReply("k1", "ls", R"({"path":"."})"));
  router.add("count the files", FakeReply::text("  There are 3 files.\n"));
  writeFile("a.txt", "a");

  auto r = agent->Ask(ctx, "summarise the repo");
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "The child says three.");

  // The parent's second request carries the child's trimmed report.
  auto reqs = server.requests();
  const test::RecordedRequest* second = nullptr;
  // Keeps the last parent request with more than two messages, which is the one sent after the
  // spawn call's result was appended.
  for (const auto& q : reqs) {
    if (Router::firstUser(q.json) == "summarise the repo" && q.json["messages"].size() > 2) second = &q;
  }
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->json["messages"].back()["content"], "There are 3 files.");
  EXPECT_EQ(second->json["messages"].back()["role"], "tool");

  // The child had its own conversation: system prompt plus the objective.
  bool child_seen = false;
  for (const auto& q : reqs) {
    if (Router::firstUser(q.json) != "count the files") continue;
    child_seen = true;
    EXPECT_EQ(q.json["messages"][0]["role"], "system");
    EXPECT_FALSE(has(toolNames(q.json), "spawn_subagent"));  // nothing enabled on the child
    EXPECT_FALSE(has(toolNames(q.json), "task"));
  }
  EXPECT_TRUE(child_seen);

  // The final status is published right after the result is handed back.
  auto done = statuses.waitFor("counter", "completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(statuses.statusesOf("counter"), (std::vector<std::string>{"running", "completed"}));
  EXPECT_EQ(done->Report, "There are 3 files.");
  EXPECT_EQ(done->Rounds, 1);
  ASSERT_EQ(done->Steps.size(), 1u);
  EXPECT_EQ(done->Steps[0].Tool, "ls");
  EXPECT_GT(done->Elapsed.count(), 0);
  EXPECT_GE(done->Finished, done->Started);
  EXPECT_TRUE(runner->Running().empty());

  auto task = taskOf("counter");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Kind, "subagent");
  EXPECT_EQ(task->State, kTaskCompleted);
  EXPECT_EQ(task->Result, "There are 3 files.");
}

TEST_F(SubagentTest, AsyncSpawnReturnsAtOnceAndSurvivesTheCaller) {
  // The spawn runs under a child context that is cancelled right away. The async run must keep
  // going anyway, so it cannot depend on this context.
  auto caller = ctx->child();
  // The 400ms delay keeps the run busy long enough to see the task still pending.
  router.add("slow job", FakeReply::stream().delay(400ms).delta("slow report").finish("stop"));

  auto r = spawn(caller, R"({"objective":"slow job","name":"bg","mode":"async"})");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "sub-agent \"bg\" started; its report will arrive when it finishes");
  caller->cancel();  // the turn that started it ends

  ASSERT_TRUE(statuses.waitFor("bg", "running"));
  auto pending = taskOf("bg");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->State, kTaskPending);
  // With a single active task, the formatted list is just "<id> [pending] <label>".
  EXPECT_EQ(FormatTasks(agent->Tasks()->Active()), pending->ID + " [pending] bg");

  auto done = statuses.waitFor("bg", "completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Report, "slow report");
  EXPECT_EQ(taskOf("bg")->State, kTaskCompleted);
  EXPECT_EQ(taskOf("bg")->Result, "slow report");

  // The record survives on disk for later turns.
  auto reopened = OpenTaskStore(TaskStore::DefaultTaskPath());
  ASSERT_TRUE(reopened->Get(pending->ID));
  EXPECT_EQ(reopened->Get(pending->ID)->State, kTaskCompleted);
}

TEST_F(SubagentTest, ToolInputAndModes) {
  router.add("plain", FakeReply::text("plain done"));
  router.add("loud", FakeReply::text("loud done"));
  router.add("odd", FakeReply::text("odd done"));

  struct Case {
    std::string args;
    std::string output;
    std::string error;
  };
  // The mode is trimmed and " Background " starts an async run. An unknown mode such as "whenever"
  // runs synchronously, and a missing name defaults to "subagent". A non-string objective fails
  // JSON parsing, while a blank or missing one gets the objective message.
  const std::vector<Case> cases = {
      {R"({"objective":"plain"})", "plain done", ""},  // runs as "subagent"
      {R"({"objective":"loud","name":"l","mode":" Background "})",
       "sub-agent \"l\" started; its report will arrive when it finishes", ""},
      {R"({"objective":"odd","name":"o","mode":"whenever"})", "odd done", ""},
      {R"({"objective":"   ","name":"x"})", "", "objective must be a non-empty string"},
      {R"({"name":"x"})", "", "objective must be a non-empty string"},
      {"no json", "", "spawn_subagent input: could not parse JSON"},
      {R"({"objective":5})", "", "spawn_subagent input: could not parse JSON"},
  };
  for (const auto& c : cases) {
    auto r = spawn(ctx, c.args);
    EXPECT_EQ(r.output, c.output) << c.args;
    EXPECT_EQ(r.error ? r.error->text() : "", c.error) << c.args;
  }
  EXPECT_TRUE(statuses.waitFor("subagent", "completed"));
  EXPECT_TRUE(statuses.waitFor("l", "completed"));

  // A tool built without a runner refuses every call.
  auto none = MakeSpawnSubagentTool(nullptr).Run(ctx, R"({"objective":"x"})");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->text(), "sub-agents are not available in this build");

  // Only "objective" is required, and the schema offers just the two canonical modes even though
  // other spellings are accepted.
  auto tool = agent->Tools()->Get(Context::background(), "spawn_subagent");
  ASSERT_TRUE(tool);
  EXPECT_EQ(dump_json(tool->Schema["required"]), R"(["objective"])");
  EXPECT_EQ(dump_json(tool->Schema["properties"]["mode"]["enum"]), R"(["sync","async"])");
}

TEST_F(SubagentTest, DuplicateNamesAreRefusedWhileRunning) {
  // hang() keeps the first child running, and waiting for its request ensures it is registered
  // before the duplicates are tried.
  router.add("hold on", FakeReply::stream().delta("working").hang());
  auto first_ctx = ctx->child();
  auto first = runner->Start(first_ctx, SubagentRequest{"dup", "hold on"});
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(runner->Running(), (std::vector<std::string>{"dup"}));

  auto sync = runner->SpawnSync(ctx, "dup", "other work", false);
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().text(), "sub-agent failed: a sub-agent with this name is already running");
  // The async refusal still returns the usual start message. The request count and status log
  // prove that nothing was actually started.
  auto async = runner->SpawnAsync(ctx, "dup", "other work", false);
  ASSERT_TRUE(async);
  EXPECT_EQ(*async, "sub-agent \"dup\" started; its report will arrive when it finishes");
  EXPECT_EQ(server.request_count(), 1u);  // nothing else started
  EXPECT_EQ(statuses.statusesOf("dup"), (std::vector<std::string>{"running"}));  // refusals publish nothing
  EXPECT_FALSE(first->Done());

  first_ctx->cancel();
  // Result blocks until the cancelled run has finished, and the name leaves Running before it
  // returns.
  SubagentResult r = first->Result();
  EXPECT_EQ(r.Status, kSubagentCancelled);
  EXPECT_EQ(r.Error, "the sub-agent was cancelled");
  EXPECT_TRUE(runner->Running().empty());
  ASSERT_TRUE(statuses.waitFor("dup", "cancelled"));
  EXPECT_EQ(taskOf("dup")->State, kTaskCancelled);
  EXPECT_EQ(taskOf("dup")->Error, "the sub-agent was cancelled");

  // The name is free again.
  router.add("again", FakeReply::text("fine"));
  auto again = runner->SpawnSync(ctx, "dup", "again", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "fine");
}

TEST_F(SubagentTest, ReadOnlyChildCannotWrite) {
  const std::string write_args = R"({"file_path":"out.txt","content":"hello\n"})";
  router.add("try to write", callReply("w1", "write", write_args));
  router.add("try to write", callReply("w2", "shell", R"({"command":"touch out.txt"})"));
  router.add("try to write", FakeReply::text("I could not write."));
  router.add("write please", callReply("w1", "write", write_args));
  router.add("write please", FakeReply::text("written"));

  // The parent would ask the user; a child never does.
  policy->Set(tools::kWorkspaceWrite, "ask");
  auto ro = runner->Run(ctx, SubagentRequest{"ro", "try to write", false, {}, 0, /*ReadOnly=*/true});
  EXPECT_EQ(ro.Status, kSubagentCompleted);
  EXPECT_EQ(ro.Report, "I could not write.");
  ASSERT_EQ(ro.Steps.size(), 2u);
  // Calls to tools hidden by the policy are recorded as steps with an error, and the model gets a
  // third round to answer.
  EXPECT_EQ(ro.Steps[0].Err, "unknown tool: write 当前权限下不可用");
  EXPECT_EQ(ro.Steps[1].Err, "unknown tool: shell 当前权限下不可用");
  EXPECT_FALSE(std::filesystem::exists(workspace + "/out.txt"));
  for (const auto& q : server.requests()) {
    if (Router::firstUser(q.json) != "try to write") continue;
    auto names = toolNames(q.json);
    EXPECT_FALSE(has(names, "write"));
    EXPECT_FALSE(has(names, "shell"));
    EXPECT_TRUE(has(names, "read"));
  }

  // The same request without read_only writes, under the parent's mode.
  auto rw = runner->Run(ctx, SubagentRequest{"rw", "write please"});
  EXPECT_EQ(rw.Status, kSubagentCompleted);
  ASSERT_EQ(rw.Steps.size(), 1u);
  EXPECT_EQ(rw.Steps[0].Err, "");
  EXPECT_TRUE(std::filesystem::exists(workspace + "/out.txt"));
  EXPECT_EQ(policy->Sandbox(), tools::kWorkspaceWrite);  // the parent's policy is untouched
  EXPECT_EQ(policy->Approval(), "ask");
}

// clonePolicy copies the workspace and sandbox but forces approval to "never". read_only overrides
// the sandbox with kReadOnly, and the result is a new object rather than the parent's. A null
// parent yields the defaults, workspace-write with "ask", because the read-only flag is not
// applied to it.
TEST(ClonePolicy, CopiesWorkspaceAndModeNeverAsks) {
  const std::string ws = test::OnWindows() ? "C:\\srv\\ws" : "/srv/ws";
  auto parent = tools::NewPolicy(ws);
  parent->Set(tools::kDangerFullAccess, "ask");
  auto rw = clonePolicy(parent, false);
  EXPECT_EQ(rw->Workspace(), ws);
  EXPECT_EQ(rw->Sandbox(), tools::kDangerFullAccess);
  EXPECT_EQ(rw->Approval(), "never");
  auto ro = clonePolicy(parent, true);
  EXPECT_EQ(ro->Sandbox(), tools::kReadOnly);
  EXPECT_EQ(ro->Approval(), "never");
  EXPECT_NE(rw, parent);
  auto def = clonePolicy(nullptr, true);
  EXPECT_EQ(def->Sandbox(), tools::kWorkspaceWrite);
  EXPECT_EQ(def->Approval(), "ask");
}

TEST_F(SubagentTest, CancellingTheParentCancelsSyncChildOnly) {
  router.add("parent turn", callReply("p1", "spawn_subagent", R"({"objective":"sync work","name":"s"})"));
  router.add("sync work", FakeReply::stream().delta("partial").hang());
  router.add("async work", FakeReply::stream().delay(600ms).delta("async report").finish("stop"));

  auto turn_ctx = ctx->child();
  // The async child starts under the same turn context that is cancelled later, yet it must still
  // complete.
  auto async_started = spawn(turn_ctx, R"({"objective":"async work","name":"a","mode":"async"})");
  ASSERT_FALSE(async_started.error);

  TurnResult turn;
  std::thread parent([&] { turn = agent->Ask(turn_ctx, "parent turn"); });
  ASSERT_TRUE(statuses.waitFor("s", "running"));
  // Wait until the sync child's request is in flight, then stop the turn.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool seen = false;
    for (const auto& q : server.requests()) seen = seen || Router::firstUser(q.json) == "sync work";
    if (seen) break;
    std::this_thread::sleep_for(5ms);
  }
  turn_ctx->cancel();
  parent.join();

  ASSERT_FALSE(turn.ok());
  EXPECT_TRUE(is_cancellation(*turn.error)) << turn.error->text();
  auto s = statuses.waitFor("s", "cancelled");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Error, "the sub-agent was cancelled");

  auto a = statuses.waitFor("a", "completed");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Report, "async report");
  EXPECT_EQ(statuses.statusesOf("a"), (std::vector<std::string>{"running", "completed"}));
}

TEST_F(SubagentTest, TimeBudgetEndsTheRunKeepingTheLastAnswer) {
  // The first round streams prose plus an ls call and finishes with "tool_calls"; the second round
  // hangs until the budget ends it.
  router.add("long task", FakeReply::stream().delta("Looking around first. ").tool_call("t1", "ls", "{}").finish("tool_calls"));
  router.add("long task", FakeReply::stream().hang());

  SubagentRequest req{"slow", "long task"};
  // The budget runs out while the second request hangs; it is wide enough
  // for the first round to finish on a slow, loaded machine.
  req.Timeout = 2s;
  // The report is the last round's text, trimmed: "Looking around first. " becomes "Looking around
  // first.".
  req.Detached = true;
  auto r = runner->Run(ctx, req);
  EXPECT_EQ(r.Status, kSubagentFailed);
  EXPECT_EQ(r.Error, "the sub-agent exceeded its time budget");
  EXPECT_EQ(r.Report, "Looking around first.");
  EXPECT_EQ(r.Rounds, 1);
  EXPECT_GE(r.Elapsed, std::chrono::nanoseconds(2s));

  ASSERT_TRUE(statuses.waitFor("slow", "failed"));
  auto task = taskOf("slow");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->State, kTaskFailed);
  EXPECT_EQ(task->Error, "the sub-agent exceeded its time budget");

  // A synchronous spawn reports the failure as an error.
  router.add("stuck", FakeReply::stream().hang());
  // The context's 300ms deadline is reported with the same time-budget message, wrapped as a sync
  // spawn error.
  auto short_ctx = ctx->with_timeout(300ms);
  auto sync = runner->SpawnSync(short_ctx, "stuck", "stuck", false);
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().text(), "sub-agent failed: the sub-agent exceeded its time budget");
}

TEST_F(SubagentTest, ThrowingStatusCallbacksDoNotDisturbTheRun) {
  std::atomic<int> calls{0};
  // Replacing the runner here discards the fixture's runner, which is still valid for the WaitIdle
  // check in TearDown. The count of 2 is one call for running and one for completed, so the
  // exception stops neither the run nor later publishing.
  runner = EnableSubagents(agent, 0, [&](const SubagentResult&) {
    ++calls;
    throw std::runtime_error("observer broke");
  });
  router.add("job", FakeReply::text("job done"));
  auto out = runner->SpawnSync(ctx, "j", "job", false);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "job done");
  ASSERT_TRUE(runner->WaitIdle(10s));
  EXPECT_EQ(calls.load(), 2);
  // The bridge ran before the throwing link and still recorded the run.
  EXPECT_EQ(taskOf("j")->State, kTaskCompleted);

  // A bare callback that throws on the runner itself.
  runner->SetStatusCallback([](const SubagentResult&) { throw 42; });
  router.add("job2", FakeReply::text("second"));
  auto out2 = runner->SpawnSync(ctx, "j2", "job2", false);
  ASSERT_TRUE(out2);
  EXPECT_EQ(*out2, "second");
  ASSERT_TRUE(runner->WaitIdle(10s));
  EXPECT_FALSE(taskOf("j2"));  // the chain, bridge included, was replaced
}

TEST_F(SubagentTest, TaskToolCancelIsOverwrittenByTheOutcome) {
  EnableTaskTool(*agent);
  router.add("finish later", FakeReply::stream().delay(300ms).delta("late report").finish("stop"));
  auto started = spawn(ctx, R"({"objective":"finish later","name":"late","mode":"async"})");
  ASSERT_FALSE(started.error);
  ASSERT_TRUE(statuses.waitFor("late", "running"));
  auto task = taskOf("late");
  ASSERT_TRUE(task);

  // Cancelling through the task tool only marks the record. The run goes on, and its outcome then
  // replaces the state while the cancel's error text stays on the record.
  auto cancel = agent->Tools()->Resolve(ctx, "task", R"({"action":"cancel","id":")" + task->ID + "\"}");
  EXPECT_EQ(cancel.output, "task " + task->ID + " cancelled");
  EXPECT_EQ(taskOf("late")->State, kTaskCancelled);

  ASSERT_TRUE(statuses.waitFor("late", "completed"));  // the run was not interrupted
  EXPECT_EQ(taskOf("late")->State, kTaskCompleted);
  auto get = agent->Tools()->Resolve(ctx, "task", R"({"action":"get","id":")" + task->ID + "\"}");
  EXPECT_EQ(get.output, "id: " + task->ID + "\nkind: subagent\nstate: completed\nlabel: late\n\nresult:\nlate report\n\nerror: cancelled by request");
}

TEST_F(SubagentTest, ChildWithoutParentClientFails) {
  // An agent built without a client still publishes running then failed, so observers see every
  // attempt.
  auto orphan = NewAgent(nullptr, policy);
  auto orphan_runner = EnableSubagents(orphan, 0, statuses.callback());
  auto r = orphan_runner->Run(ctx, SubagentRequest{"o", "anything"});
  EXPECT_EQ(r.Status, kSubagentFailed);
  EXPECT_EQ(r.Error, "no parent client to build a sub-agent from");
  ASSERT_TRUE(orphan_runner->WaitIdle(10s));
  EXPECT_EQ(statuses.statusesOf("o"), (std::vector<std::string>{"running", "failed"}));

  // In the JSON form, steps are omitted when there are none, while elapsedMs is always present.
  Json j = r;
  EXPECT_EQ(j["name"], "o");
  EXPECT_EQ(j["status"], "failed");
  EXPECT_FALSE(j.contains("steps"));
  EXPECT_TRUE(j.contains("elapsedMs"));
}

TEST_F(SubagentTest, RestartFailsUnfinishedTasks) {
  // A run that is still going when the program stops leaves a pending task.
  std::string id = agent->Tasks()->Add("subagent", "interrupted").ID;
  std::string done = agent->Tasks()->Add("subagent", "finished").ID;
  ASSERT_TRUE(agent->Tasks()->Update(done, [](Task& t) { t.State = kTaskCompleted; }));

  auto restarted = NewAgent(client, policy);
  auto t = restarted->Tasks()->Get(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->State, kTaskFailed);
  EXPECT_EQ(t->Error, "interrupted by a restart");
  EXPECT_EQ(restarted->Tasks()->Get(done)->State, kTaskCompleted);
  EXPECT_EQ(restarted->Tasks()->MaxKept(), 200);
  // The store path is built from the directory in the variable named by ConfigRootVariable, plus
  // the folder name and tasks.json.
  EXPECT_EQ(restarted->Tasks()->Path(), paths::join(std::getenv(test::ConfigRootVariable()), "MirelkoVovazide", "tasks.json"));
}

}  // namespace
}  // namespace quorrin::agent
