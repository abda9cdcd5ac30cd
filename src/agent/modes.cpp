/*
 * Runs the project's tests for the turn loop, turns a failure into a nudge message, and switches
 * plan, review, self-test and collaboration modes on an Agent. selfTestPass calls selfTest, then
 * counts earlier nudges in the request messages by their "[self-test]" marker to choose between
 * asking for a fix and telling the model to stop. EnableSelfTest stores the configuration along
 * with a hook that captures its own copies of the configuration, policy and runner. ApplyModes
 * sets all four switches in one call.
 */
#include "agent/modes.hpp"

#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "tools/shell/run_tests.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Every nudge text starts with this marker, and selfTestPass counts the messages that hold it.
constexpr std::string_view kNudgeMarker = "[self-test]";

}  // namespace

SelfTestOutcome selfTest(const ContextPtr& ctx, const std::optional<SelfTestConfig>& config,
                         const std::shared_ptr<tools::Policy>& policy, const llm::Observer& obs,
                         const TestRunner& runner) {
  // No configuration: the default outcome, passed with empty output.
  if (!config) return {};
  std::string dir = config->Dir;
  // The configured Dir wins; with neither it nor a policy, an empty dir goes to the runner.
  if (dir.empty() && policy) dir = policy->Workspace();
  const TestRunner& run = runner ? runner : DefaultTestRunner();
  auto report = run(ctx, policy, config->Command, dir, config->Timeout);
  // A runner error counts as a failure, with its message as the output.
  if (!report) return SelfTestOutcome{false, "self-test could not run: " + report.error().text()};
  if (obs.OnStep) {
    llm::Step step;
    step.Index = 0;
    step.Tool = "run_tests";
    step.Output = *report;
    obs.OnStep(step);
  }
  // Passing is decided only by the substring "result: PASSED" in the report; any report without it
  // fails.
  return SelfTestOutcome{contains(*report, "result: PASSED"), *report};
}

SelfTestNudge selfTestPass(const ContextPtr& ctx, const std::optional<SelfTestConfig>& config,
                           const std::shared_ptr<tools::Policy>& policy, const std::vector<llm::Message>& messages,
                           const llm::Observer& obs, const TestRunner& runner) {
  if (!config) return {};
  SelfTestOutcome outcome = selfTest(ctx, config, policy, obs, runner);
  if (outcome.passed) return {};
  int earlier = 0;
  for (const auto& m : messages) {
    // Any message holding the marker counts, whatever its role.
    if (contains(m.Content, kNudgeMarker)) ++earlier;
  }
  // MaxAttempts of zero or less reports the failure once and sets the stop flag.
  if (config->MaxAttempts <= 0) return SelfTestNudge{"[self-test]\n测试未通过：\n" + outcome.output, true};
  // With MaxAttempts 2, zero or one earlier nudge asks for a fix; after two, the stop message is
  // sent with the stop flag set.
  if (earlier < config->MaxAttempts) {
    return SelfTestNudge{
        "[self-test]\n测试未通过。请先阅读下面的失败输出，定位真正的原因（哪个文件、哪一行、什么错误），再做最小改动修复；"
        "不要只是重跑同一命令。修好后本轮会再次自动验证：\n" +
            outcome.output,
        false};
  }
  return SelfTestNudge{"[self-test]\n测试仍未通过（已达修复次数上限）。请停止改动，向用户说明当前状态与剩余问题：\n" +
                           outcome.output,
                       true};
}

void EnablePlanMode(Agent& agent, std::shared_ptr<PlanApprover> approver) {
  if (approver) agent.Tools()->Register(MakePlanTool(approver));
  agent.SetPlanApprover(std::move(approver));
}

void EnableReviewMode(Agent& agent, std::shared_ptr<ChangeReviewer> reviewer) {
  if (reviewer) agent.Tools()->Register(MakeReviewTool(reviewer, agent.Tools()->ChangesLog()));
  agent.SetChangeReviewer(std::move(reviewer));
}

void EnableSelfTest(Agent& agent, const SelfTestConfig& config, TestRunner runner) {
  // The configuration is copied into a shared const object, so the agent and the hook read the
  // same unchanging values.
  auto cfg = std::make_shared<const SelfTestConfig>(config);
  // The hook holds the policy, not the agent, so the agent can go away.
  std::shared_ptr<tools::Policy> policy = agent.Policy();
  SelfTestHook hook = [cfg, policy, runner](const ContextPtr& ctx, const std::vector<llm::Message>& messages,
                                            const llm::Observer& obs) {
    return selfTestPass(ctx, *cfg, policy, messages, obs, runner);
  };
  agent.SetSelfTest(cfg, std::move(hook));
}

void DisableSelfTest(Agent& agent) { agent.SetSelfTest(nullptr, nullptr); }

void ApplyModes(Agent& agent, const Modes& modes, std::shared_ptr<PlanApprover> approver,
                std::shared_ptr<ChangeReviewer> reviewer) {
  if (modes.SelfTest) {
    // The default configuration: detected command, workspace dir, runner's default timeout and no
    // repair nudges.
    EnableSelfTest(agent, SelfTestConfig{});
  } else {
    DisableSelfTest(agent);
  }
  // The approver is passed only when Plan is on; otherwise nullptr switches plan mode off.
  EnablePlanMode(agent, modes.Plan ? std::move(approver) : nullptr);
  EnableReviewMode(agent, modes.Review ? std::move(reviewer) : nullptr);
  agent.EnableCollab(modes.Collab);
}

std::optional<SelfTestConfig> SelfTest(const Agent& agent) {
  auto cfg = agent.SelfTest();
  if (!cfg) return std::nullopt;
  return *cfg;
}

TestRunner DefaultTestRunner() {
  return [](const ContextPtr& ctx, std::shared_ptr<tools::Policy> policy, const std::string& command,
            const std::string& dir, int timeoutSeconds) {
    return tools::shell::RunTests(ctx, policy, command, dir, timeoutSeconds);
  };
}

}  // namespace quorrin::agent
