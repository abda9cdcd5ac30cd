/*
 * Tests the plan, review and self-test modes. First the plan and review_changes tools run alone,
 * with fake approvers and reviewers: the reviewer reverts through the registry's change log, and
 * the real file tools make the changes. Next, selfTestPass runs real shell commands and is checked
 * for the nudge text it builds from the attempt count. Last, each mode runs inside the agent's
 * collecting and streaming turn loops against the fake chat server, and the tests check the tool
 * and user messages of each recorded request. shellCommands supplies commands for either sh or the
 * Windows command interpreter.
 */
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "agent/agent_support.hpp"
#include "agent/modes.hpp"
#include "agent/config_home.hpp"
#include "memory/store.hpp"
#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/change_log.hpp"
#include "tools/registry.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {
namespace {

using quorrin::test::TempDir;

// Returns an empty string when there is no error, so tests can compare a successful result with
// "".
std::string err_text(const tools::ToolResult& r) { return r.error ? r.error->text() : ""; }

// Returns a fixed verdict, counting the calls and keeping the last plan it was shown.
class FakeApprover : public PlanApprover {
 public:
  explicit FakeApprover(PlanVerdict v) : verdict(std::move(v)) {}
  PlanVerdict ApprovePlan(const ContextPtr&, const Plan& plan) override {
    ++calls;
    seen = plan;
    return verdict;
  }
  PlanVerdict verdict;
  int calls = 0;
  Plan seen;
};

// The cases show that a reason is ignored on approval, and that a reason of only whitespace gives
// the sentence without a reason. A missing, blank, undecodable or non-array steps field is refused
// before the approver is asked, which is why those cases expect 0 calls.
TEST(PlanTool, Answers) {
  struct Case {
    std::string name;
    std::string args;
    // The verdict's parts, not a PlanVerdict: GCC 12 at -O3 wrongly warns
    // that the reason of a nested verdict may be destroyed uninitialized.
    bool approved;
    const char* reason;
    std::string output;
    std::string error;
    int asked;
  };
  const std::vector<Case> cases = {
      {"approved", R"({"steps":["a"]})", true, "ignored", "plan approved; proceed with the steps", "", 1},
      {"declined without reason", R"({"steps":["a"]})", false, "   ", "",
       "the user declined this plan — revise it and propose again, or ask what to change", 1},
      {"declined with reason", R"({"steps":["a"]})", false, "  too risky \n", "",
       "the user declined this plan: too risky — revise it and propose again, or ask what to change", 1},
      {"blank steps", R"({"summary":"x","steps":["  ", ""]})", true, "", "", "steps must be a non-empty array", 0},
      {"no steps", R"({"summary":"x"})", true, "", "", "steps must be a non-empty array", 0},
      {"undecodable", "no json here", true, "", "", "steps must be a non-empty array", 0},
      {"steps of wrong type", R"({"steps":"do it"})", true, "", "", "steps must be a non-empty array", 0},
  };
  // A fresh approver for each case, so calls counts only that case.
  for (const auto& c : cases) {
    auto approver = std::make_shared<FakeApprover>(PlanVerdict{c.approved, c.reason});
    auto tool = MakePlanTool(approver);
    auto r = tool.Run(Context::background(), c.args);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(err_text(r), c.error) << c.name;
    EXPECT_EQ(approver->calls, c.asked) << c.name;
  }
}

// The plan is taken from a fenced json block inside prose. Fields are trimmed, blank steps and
// risks are dropped, and the plan converts to JSON with the keys in the order summary, steps,
// risks.
TEST(PlanTool, ApproverSeesTrimmedPlan) {
  auto approver = std::make_shared<FakeApprover>(PlanVerdict{true, ""});
  auto tool = MakePlanTool(approver);
  auto r = tool.Run(Context::background(),
                    "Here is my plan:\n```json\n{\"summary\":\"  fix bug \",\"steps\":[\" read \",\"\",\"edit\"],"
                    "\"risks\":[\" \",\"deletes cache\"]}\n```");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(approver->seen.Summary, "fix bug");
  EXPECT_EQ(approver->seen.Steps, (std::vector<std::string>{"read", "edit"}));
  EXPECT_EQ(approver->seen.Risks, (std::vector<std::string>{"deletes cache"}));
  Json j = approver->seen;
  EXPECT_EQ(dump_json(j), R"({"summary":"fix bug","steps":["read","edit"],"risks":["deletes cache"]})");

  // With no approver, the tool answers with an error instead of asking.
  auto off = MakePlanTool(nullptr).Run(Context::background(), R"({"steps":["a"]})");
  EXPECT_EQ(err_text(off), "plan mode is not enabled");
}

// ---- review_changes against the real file tools ----------------------------

class FakeReviewer : public ChangeReviewer {
 public:
  // Revert fails with revert_error when one is set. Otherwise it restores the files from the
  // shared change log.
  FakeReviewer(ReviewDecision d, std::shared_ptr<tools::ChangeLog> log) : decision(std::move(d)), log_(std::move(log)) {}
  ReviewDecision ReviewChanges(const ContextPtr&, const std::vector<tools::FileChange>& changes) override {
    ++asked;
    seen = changes;
    return decision;
  }
  Status Revert(const std::vector<tools::FileChange>& changes) override {
    ++reverts;
    if (!revert_error.empty()) return fail(revert_error);
    return RevertFromChangeLog(*log_, changes);
  }
  ReviewDecision decision;
  std::string revert_error;
  int asked = 0;
  int reverts = 0;
  std::vector<tools::FileChange> seen;

 private:
  std::shared_ptr<tools::ChangeLog> log_;
};

// Sets up a registry with every built-in tool and a policy rooted at the temp dir. Its change log
// is reset before the starting files are written directly to disk.
class ReviewToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy = tools::NewPolicy(dir.path());
    registry = std::make_unique<tools::Registry>(policy, nullptr);
    tools::builtin::RegisterAll(*registry);
    registry->ResetChanges();
    ASSERT_TRUE(write_file_atomic(dir.file("keep.txt"), "one\ntwo\nthree\n"));
    ASSERT_TRUE(write_file_atomic(dir.file("other.txt"), "alpha\n"));
  }

  // Goes through the registry by name, so any writes the tools make are recorded in its change
  // log.
  tools::ToolResult call(const std::string& name, const std::string& args) {
    return registry->Resolve(Context::background(), name, args);
  }

  // Edits two existing files and creates a third (in a new folder).
  void change_files() {
    auto rd = call("read", R"({"file_path":"keep.txt"})");
    ASSERT_FALSE(rd.error) << err_text(rd);
    ASSERT_FALSE(call("read", R"({"file_path":"other.txt"})").error);
    auto e = call("edit", R"({"file_path":"keep.txt","old_string":"two","new_string":"TWO\nand more"})");
    ASSERT_FALSE(e.error) << err_text(e);
    auto w = call("write", R"({"file_path":"other.txt","content":"beta\n"})");
    ASSERT_FALSE(w.error) << err_text(w);
    auto n = call("write", R"({"file_path":"sub/new.txt","content":"fresh\n"})");
    ASSERT_FALSE(n.error) << err_text(n);
    ASSERT_EQ(registry->Changes().size(), 3u);
  }

  // "<missing>" stands in the comparison for a file that no longer exists.
  std::string content(const std::string& name) {
    auto r = read_file(dir.file(name));
    return r ? *r : "<missing>";
  }

  TempDir dir;
  std::shared_ptr<tools::Policy> policy;
  std::unique_ptr<tools::Registry> registry;
};

// With nothing changed, the tool refuses before the reviewer is asked. With no reviewer, it
// reports that the mode is off.
TEST_F(ReviewToolTest, NothingChangedIsRefusedWithoutAsking) {
  auto reviewer = std::make_shared<FakeReviewer>(ReviewDecision{true, ""}, registry->ChangesLog());
  auto tool = MakeReviewTool(reviewer, registry->ChangesLog());
  auto r = tool.Run(Context::background(), R"({"summary":"x"})");
  EXPECT_EQ(err_text(r), "nothing to review: no files were changed this turn");
  EXPECT_EQ(reviewer->asked, 0);

  auto off = MakeReviewTool(nullptr, registry->ChangesLog()).Run(Context::background(), "{}");
  EXPECT_EQ(err_text(off), "review mode is not enabled");
}

// Arguments that are not JSON are still accepted. Counts are per file: in keep.txt "two" became
// "TWO\nand more", giving +2/-1, and the new file is +1/-0. On approval nothing is reverted and
// the log keeps all three changes.
TEST_F(ReviewToolTest, ApprovedKeepsFilesAndSummarises) {
  change_files();
  auto reviewer = std::make_shared<FakeReviewer>(ReviewDecision{true, ""}, registry->ChangesLog());
  auto tool = MakeReviewTool(reviewer, registry->ChangesLog());
  auto r = tool.Run(Context::background(), "not json at all");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "changes approved (3 file(s)); keep.txt (+2/-1), other.txt (+1/-1), sub/new.txt (+1/-0)");
  EXPECT_EQ(reviewer->seen.size(), 3u);
  EXPECT_EQ(reviewer->reverts, 0);
  EXPECT_EQ(content("other.txt"), "beta\n");
  EXPECT_EQ(registry->Changes().size(), 3u);
}

// Reason and summary are trimmed into the error. All three files go back to their old state, with
// the new file removed, and the log is emptied.
TEST_F(ReviewToolTest, RejectedRevertsEveryFile) {
  change_files();
  auto reviewer = std::make_shared<FakeReviewer>(ReviewDecision{false, " breaks the build "}, registry->ChangesLog());
  registry->Register(MakeReviewTool(reviewer, registry->ChangesLog()));
  auto r = call("review_changes", R"({"summary":" renamed two "})");
  EXPECT_EQ(err_text(r),
            "the user rejected these changes; every file has been reverted: breaks the build (you had noted: "
            "renamed two) — revise your approach and try again");
  EXPECT_EQ(reviewer->reverts, 1);
  EXPECT_EQ(content("keep.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(content("other.txt"), "alpha\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/new.txt")));
  EXPECT_TRUE(registry->Changes().empty());

  // Without reason and summary the sentence is bare.
  change_files();
  reviewer->decision = ReviewDecision{false, ""};
  r = call("review_changes", "{}");
  EXPECT_EQ(err_text(r), "the user rejected these changes; every file has been reverted — revise your approach and try again");
  EXPECT_EQ(content("keep.txt"), "one\ntwo\nthree\n");
}

// When the revert fails, the log is left as it was, so a later revert can still use it.
TEST_F(ReviewToolTest, FailedRevertKeepsTheLog) {
  change_files();
  auto reviewer = std::make_shared<FakeReviewer>(ReviewDecision{false, "no"}, registry->ChangesLog());
  reviewer->revert_error = "disk full";
  auto r = MakeReviewTool(reviewer, registry->ChangesLog()).Run(Context::background(), "{}");
  EXPECT_EQ(err_text(r), "the changes were rejected but could not be reverted: disk full");
  EXPECT_EQ(registry->Changes().size(), 3u);  // still there to try again
}

// ---- selfTest and selfTestPass with the real test runner --------------------

// The test commands of these cases in the shell the runner picks: sh, or on
// Windows the command interpreter (the search path is cut to the system's
// folders, so that no PowerShell is found).
struct ShellCommands {
  std::string fails_with_output;  // prints "boom-line", exits 3
  std::string passes_once_fixed;  // exits 0 when fixed.txt exists, else 1
};

// The two sets are built once; each call picks one by platform.
const ShellCommands& shellCommands() {
  static const ShellCommands kSh{"echo boom-line; exit 3", "test -f fixed.txt"};
  static const ShellCommands kCmd{"echo boom-line& exit 3", "if exist fixed.txt (exit 0) else (exit 1)"};
  return test::OnWindows() ? kCmd : kSh;
}

// Held by a fixture: the search path of the system's folders on Windows.
struct CommandInterpreterOnWindows {
  // On Windows, PATH is cut to the system folders for as long as the fixture lives. Elsewhere
  // nothing is set.
  std::optional<test::ScopedEnv> path =
      test::OnWindows() ? std::make_optional<test::ScopedEnv>("PATH", "C:\\windows\\system32;C:\\windows")
                        : std::nullopt;
};

class SelfTestPassTest : public ::testing::Test {
 protected:
  void SetUp() override { policy = tools::NewPolicy(dir.path()); }
  CommandInterpreterOnWindows shell_;

  // Builds a conversation of system, user and earlier_nudges user messages starting with
  // "[self-test]\n"; NudgesByAttempt shows that these count as earlier attempts. Steps are
  // captured only when a vector is given.
  SelfTestNudge pass(const SelfTestConfig& cfg, int earlier_nudges, std::vector<llm::Step>* steps = nullptr) {
    std::vector<llm::Message> msgs = {{"system", "sys"}, {"user", "fix it"}};
    for (int i = 0; i < earlier_nudges; ++i) msgs.push_back({"user", "[self-test]\nold output"});
    llm::Observer obs;
    if (steps) obs.OnStep = [steps](const llm::Step& s) { steps->push_back(s); };
    return selfTestPass(Context::background(), cfg, policy, msgs, obs);
  }

  TempDir dir;
  std::shared_ptr<tools::Policy> policy;
};

// A passing run gives one run_tests step, with index 0 and empty input, and no nudge. A failing
// run with attempts left does not stop. With no configuration, nothing runs and no step is
// reported.
TEST_F(SelfTestPassTest, PassingTestsGiveNoNudge) {
  std::vector<llm::Step> steps;
  auto n = pass(SelfTestConfig{"echo all fine", "", 0, 2}, 0, &steps);
  EXPECT_EQ(n.nudge, "");
  EXPECT_FALSE(n.stop);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Index, 0);
  EXPECT_EQ(steps[0].Tool, "run_tests");
  EXPECT_EQ(steps[0].Input, "");
  EXPECT_NE(steps[0].Output.find("result: PASSED"), std::string::npos);
  // (with '/' for '\\' on Windows)
  EXPECT_NE(steps[0].Output.find("working directory: " + replace_all(dir.path(), "\\", "/")), std::string::npos)
      << steps[0].Output;

  EXPECT_EQ(pass(SelfTestConfig{"exit 1", "", 0, 2}, 0).stop, false);
  // No configuration: nothing runs.
  steps.clear();
  llm::Observer obs;
  obs.OnStep = [&](const llm::Step& s) { steps.push_back(s); };
  auto off = selfTestPass(Context::background(), std::nullopt, policy, {}, obs);
  EXPECT_EQ(off.nudge, "");
  EXPECT_TRUE(steps.empty());
}

// The cases show the rule. A max of 0 or below reports once and stops, whatever the earlier count.
// With a max of 2, 0 or 1 earlier nudges give the repair text and go on, while 2 or more give the
// limit text and stop. After the prefix, the report always holds the command, the exit code 3 and
// the printed output.
TEST_F(SelfTestPassTest, NudgesByAttempt) {
  const std::string repair =
      "[self-test]\n测试未通过。请先阅读下面的失败输出，定位真正的原因（哪个文件、哪一行、什么错误），再做最小改动修复；"
      "不要只是重跑同一命令。修好后本轮会再次自动验证：\n";
  const std::string limit = "[self-test]\n测试仍未通过（已达修复次数上限）。请停止改动，向用户说明当前状态与剩余问题：\n";
  const std::string once = "[self-test]\n测试未通过：\n";
  struct Case {
    int max_attempts;
    int earlier;
    std::string prefix;
    bool stop;
  };
  const std::vector<Case> cases = {
      {0, 0, once, true}, {-1, 3, once, true},   {2, 0, repair, false},
      {2, 1, repair, false}, {2, 2, limit, true}, {2, 5, limit, true},
  };
  for (const auto& c : cases) {
    auto n = pass(SelfTestConfig{shellCommands().fails_with_output, "", 0, c.max_attempts}, c.earlier);
    ASSERT_EQ(n.nudge.substr(0, c.prefix.size()), c.prefix) << c.max_attempts << "/" << c.earlier;
    EXPECT_EQ(n.stop, c.stop) << c.max_attempts << "/" << c.earlier;
    std::string report = n.nudge.substr(c.prefix.size());
    EXPECT_NE(report.find("command: " + shellCommands().fails_with_output + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("result: FAILED [exit code: 3]"), std::string::npos) << report;
    EXPECT_NE(report.find("boom-line"), std::string::npos) << report;
  }
}

// A runner that cannot start counts as a failure: no step is reported, the nudge uses the
// single-report prefix, and with a max of 0 the pass stops.
TEST_F(SelfTestPassTest, RunnerThatCannotStartCountsAsFailure) {
  // An empty folder has nothing to detect a test command from.
  std::vector<llm::Step> steps;
  auto n = pass(SelfTestConfig{"", "", 0, 0}, 0, &steps);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(n.nudge, "[self-test]\n测试未通过：\nself-test could not run: no test command detected in " +
                         quote(dir.path()) + "; pass one explicitly via command");
  EXPECT_TRUE(n.stop);

  // A configured directory wins over the workspace.
  std::filesystem::create_directories(dir.file("proj"));
  ASSERT_TRUE(write_file_atomic(dir.file("proj/Makefile"), "test:\n\t@echo from-make\n"));
  steps.clear();
  auto ok = pass(SelfTestConfig{"", dir.file("proj"), 0, 0}, 0, &steps);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_NE(steps[0].Output.find("detected command: make test"), std::string::npos) << steps[0].Output;
  QUORRIN_POSIX_ONLY("runs make, which Windows (and Wine) does not carry");
  EXPECT_EQ(ok.nudge, "");
}


// ---- The modes inside the turn loops -----------------------------------------

using test::FakeReply;

// Collects the string contents of one role, in request order; messages whose content is not a
// string are skipped.
std::vector<std::string> contentsOf(const test::RecordedRequest& r, const std::string& role) {
  std::vector<std::string> out;
  for (const auto& m : r.json["messages"]) {
    if (m["role"] == role && m["content"].is_string()) out.push_back(m["content"].get<std::string>());
  }
  return out;
}

// A reply with one write call that puts "x\n" into file.
FakeReply writeCall(const std::string& id, const std::string& file) {
  return FakeReply::tool_calls({{id, "write", R"({"file_path":")" + file + R"(","content":"x\n"})"}});
}

class ModesInLoop : public testing::AgentTest {};

// The declined verdict reaches the second request as the tool's result, prefixed "tool error: ".
TEST_F(ModesInLoop, DeclinedPlanReachesTheModelAsToolError) {
  auto approver = std::make_shared<FakeApprover>(PlanVerdict{false, "split step two"});
  EnablePlanMode(*agent, approver);
  EXPECT_TRUE(agent->PlanMode());
  server.enqueue(FakeReply::tool_calls({{"p1", "plan", R"({"summary":"s","steps":["one","two"]})"}}));
  server.enqueue(FakeReply::text("I will revise."));

  auto r = agent->Ask(ctx, "do the thing");
  ASSERT_TRUE(r.ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(contentsOf(reqs[1], "tool"),
            (std::vector<std::string>{"tool error: the user declined this plan: split step two — revise it and propose "
                                      "again, or ask what to change"}));
  EXPECT_EQ(approver->seen.Steps, (std::vector<std::string>{"one", "two"}));

  // Switching the mode off clears the field; the tool stays with its approver.
  EnablePlanMode(*agent, nullptr);
  EXPECT_FALSE(agent->PlanMode());
  auto still = agent->Tools()->Resolve(ctx, "plan", R"({"steps":["a"]})");
  EXPECT_EQ(approver->calls, 2);
  EXPECT_TRUE(still.error);
}

// old.txt is written before the log is reset, so the log starts empty. The second reply holds both
// writes and the review in one round, so the third request carries four tool results: read, two
// writes and the review. The reviewer sees two changes, and both are undone.
TEST_F(ModesInLoop, RejectedReviewRevertsThroughTheLoop) {
  writeFile("old.txt", "before\n");
  auto reviewer = std::make_shared<FakeReviewer>(ReviewDecision{false, "wrong file"}, agent->Tools()->ChangesLog());
  EnableReviewMode(*agent, reviewer);
  EXPECT_TRUE(agent->ReviewMode());
  agent->Tools()->ResetChanges();
  server.enqueue(FakeReply::tool_calls({{"r1", "read", R"({"file_path":"old.txt"})"}}));
  server.enqueue(FakeReply::tool_calls({{"w1", "write", R"({"file_path":"old.txt","content":"after\n"})"},
                                        {"w2", "write", R"({"file_path":"new.txt","content":"new\n"})"},
                                        {"v1", "review_changes", R"({"summary":"two files"})"}}));
  server.enqueue(FakeReply::text("Reverted, will ask."));

  auto r = agent->Ask(ctx, "change files");
  ASSERT_TRUE(r.ok()) << r.error->text();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  auto results = contentsOf(reqs[2], "tool");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[3],
            "tool error: the user rejected these changes; every file has been reverted: wrong file (you had noted: "
            "two files) — revise your approach and try again");
  ASSERT_EQ(reviewer->seen.size(), 2u);
  auto old_content = read_file(workspace + "/old.txt");
  ASSERT_TRUE(old_content);
  EXPECT_EQ(*old_content, "before\n");
  EXPECT_FALSE(std::filesystem::exists(workspace + "/new.txt"));
  EXPECT_TRUE(agent->Tools()->Changes().empty());
}

// Self-test: the tests pass once fixed.txt exists.
class SelfTestInLoop : public testing::AgentTest {
 protected:
  // The test command passes only once fixed.txt exists in the workspace.
  void enable(int max_attempts) {
    EnableSelfTest(*agent, SelfTestConfig{shellCommands().passes_once_fixed, "", 0, max_attempts});
    ASSERT_TRUE(SelfTest(*agent));
    EXPECT_EQ(SelfTest(*agent)->MaxAttempts, max_attempts);
  }
  static bool isNudge(const std::string& s) { return s.rfind("[self-test]\n", 0) == 0; }
  CommandInterpreterOnWindows shell_;
  // Keeps each nudge's first two lines. "[self-test]\n" is 12 bytes, so searching for '\n' from
  // position 13 finds the end of the heading line.
  static std::vector<std::string> nudgesIn(const test::RecordedRequest& r) {
    std::vector<std::string> out;
    for (const auto& u : contentsOf(r, "user")) {
      if (isNudge(u)) out.push_back(u.substr(0, u.find('\n', 13)));
    }
    return out;
  }
};

// These headings are the nudge prefixes without their final newline, matching what nudgesIn keeps.
const std::string kRepairHead = "[self-test]\n测试未通过。请先阅读下面的失败输出，定位真正的原因（哪个文件、哪一行、什么错误），再做最小改动修复；不要只是重跑同一命令。修好后本轮会再次自动验证：";
const std::string kLimitHead = "[self-test]\n测试仍未通过（已达修复次数上限）。请停止改动，向用户说明当前状态与剩余问题：";
const std::string kOnceHead = "[self-test]\n测试未通过：";

// With a max of 0, one failing run after the write gives the single report as the second user
// message. The tool-limit message follows it, and the model answers with text.
TEST_F(SelfTestInLoop, MaxAttemptsZeroReportsOnceAndStops) {
  enable(0);
  server.enqueue(writeCall("w1", "wrong.txt"));
  server.enqueue(FakeReply::text("Tests still fail; here is the state."));
  testing::Recorder rec;
  auto r = agent->AskObserved(ctx, "fix it", rec.observer());
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "Tests still fail; here is the state.");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto users = contentsOf(reqs[1], "user");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1].substr(0, kOnceHead.size()), kOnceHead);
  EXPECT_NE(users[1].find("result: FAILED [exit code: 1]"), std::string::npos) << users[1];
  EXPECT_EQ(users[2], kToolLimitMessage);

  ASSERT_EQ(rec.steps.size(), 2u);
  EXPECT_EQ(rec.steps[0].Tool, "write");
  EXPECT_EQ(rec.steps[1].Tool, "run_tests");
  EXPECT_NE(rec.steps[1].Output.find("command: " + shellCommands().passes_once_fixed), std::string::npos);
}

// Three failing write rounds give a repair nudge after the first and second, and the limit nudge
// after the third. Nudges accumulate in later requests because the history is kept.
TEST_F(SelfTestInLoop, MaxAttemptsTwoNudgesTwiceThenStops) {
  enable(2);
  server.enqueue(writeCall("w1", "a.txt"));
  server.enqueue(writeCall("w2", "b.txt"));
  server.enqueue(writeCall("w3", "c.txt"));
  server.enqueue(FakeReply::text("Giving up: still failing."));

  auto r = agent->Ask(ctx, "fix it");
  ASSERT_TRUE(r.ok()) << r.error->text();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(nudgesIn(reqs[1]), (std::vector<std::string>{kRepairHead}));
  EXPECT_EQ(nudgesIn(reqs[2]), (std::vector<std::string>{kRepairHead, kRepairHead}));
  EXPECT_EQ(nudgesIn(reqs[3]), (std::vector<std::string>{kRepairHead, kRepairHead, kLimitHead}));
  EXPECT_EQ(contentsOf(reqs[3], "user").back(), kToolLimitMessage);
}

// Each failing run adds the note to the streamed text. The second write creates fixed.txt, the run
// passes, and no nudge is added, so only three requests are made.
TEST_F(SelfTestInLoop, StreamingLoopForwardsTheNoteAndStopsNudgingOncePassing) {
  enable(2);
  server.enqueue(writeCall("w1", "wrong.txt"));
  server.enqueue(writeCall("w2", "fixed.txt"));
  server.enqueue(FakeReply::text("Fixed.", 2));
  testing::Recorder rec;
  auto r = agent->AskStreamObserved(ctx, "fix it", rec.observer());
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "Fixed.");

  const std::string note = "\n\n> 自测未通过，正在修复…\n\n";
  EXPECT_EQ(rec.text, "\n\n> 已调用工具 `write`\n\n" + note + "\n\n> 已调用工具 `write`\n\nFixed.");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(nudgesIn(reqs[2]), (std::vector<std::string>{kRepairHead}));  // the passing run added none

  // Both test runs were reported as steps, after their round's write.
  std::vector<std::string> tools;
  for (const auto& s : rec.steps) tools.push_back(s.Tool);
  EXPECT_EQ(tools, (std::vector<std::string>{"write", "run_tests", "write", "run_tests"}));
  EXPECT_NE(rec.steps[3].Output.find("result: PASSED"), std::string::npos);

  // Off again: a change-making round runs no tests.
  DisableSelfTest(*agent);
  EXPECT_FALSE(SelfTest(*agent));
  server.enqueue(writeCall("w3", "other.txt"));
  server.enqueue(FakeReply::text("ok"));
  testing::Recorder quiet;
  ASSERT_TRUE(agent->AskStreamObserved(ctx, "again", quiet.observer()).ok());
  ASSERT_EQ(quiet.steps.size(), 1u);
}

// All three failing runs stream the note, including the one that reaches the limit.
TEST_F(SelfTestInLoop, StreamingLoopStopsAtTheLimit) {
  enable(2);
  for (int i = 0; i < 3; ++i) server.enqueue(writeCall("w" + std::to_string(i), "n" + std::to_string(i) + ".txt"));
  server.enqueue(FakeReply::text("Stopping here."));
  testing::Recorder rec;
  auto r = agent->AskStreamObserved(ctx, "fix it", rec.observer());
  ASSERT_TRUE(r.ok()) << r.error->text();
  EXPECT_EQ(r.text, "Stopping here.");
  const std::string note = "\n\n> 自测未通过，正在修复…\n\n";
  size_t notes = 0;
  // Counts the occurrences by searching again from one byte past each match.
  for (size_t pos = rec.text.find(note); pos != std::string::npos; pos = rec.text.find(note, pos + 1)) ++notes;
  EXPECT_EQ(notes, 3u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(nudgesIn(reqs[3]), (std::vector<std::string>{kRepairHead, kRepairHead, kLimitHead}));
  EXPECT_EQ(contentsOf(reqs[3], "user").back(), kToolLimitMessage);
}

}  // namespace
}  // namespace quorrin::agent
