// Plan, review and self-test modes.
//
// Plan mode makes the model propose a plan with the `plan` tool and wait for
// the user; review mode has it submit the turn's file changes with
// `review_changes`, and a rejection reverts every changed file; self-test
// runs the project's tests after each round that changed something and feeds
// a failure back to the model. The user decides through PlanApprover and
// ChangeReviewer, which the desktop backend implements; both are called on
// the turn's thread and may block it until the user answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "llm/types.hpp"
#include "tools/change_log.hpp"
#include "tools/tool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::agent {

struct Plan {
  std::string Summary;
  std::vector<std::string> Steps;
  std::vector<std::string> Risks;
};
void to_json(Json& j, const Plan& p);

// The user's answer to a plan; `Reason` may be empty.
struct PlanVerdict {
  bool Approved = false;
  std::string Reason;
};

class PlanApprover {
 public:
  virtual ~PlanApprover() = default;
  virtual PlanVerdict ApprovePlan(const ContextPtr& ctx, const Plan& plan) = 0;
};

struct ReviewDecision {
  bool Approve = false;
  std::string Reason;
};

class ChangeReviewer {
 public:
  virtual ~ChangeReviewer() = default;
  virtual ReviewDecision ReviewChanges(const ContextPtr& ctx, const std::vector<tools::FileChange>& changes) = 0;
  // Restores every listed file to its state before the turn.
  virtual Status Revert(const std::vector<tools::FileChange>& changes) = 0;
};

// Restores `changes` from the contents `log` kept before the first change:
// created files are removed, edited ones rewritten atomically. Reviewers use
// it to implement Revert.
Status RevertFromChangeLog(const tools::ChangeLog& log, const std::vector<tools::FileChange>& changes);

struct SelfTestConfig {
  std::string Command;  // empty: detected from the project's files
  std::string Dir;      // empty: the policy's workspace
  int Timeout = 0;      // seconds; 0: the test runner's default
  int MaxAttempts = 0;  // repair nudges per turn before giving up; 0: report once and stop
};

tools::Tool MakePlanTool(std::shared_ptr<PlanApprover> approver);
tools::Tool MakeReviewTool(std::shared_ptr<ChangeReviewer> reviewer, std::shared_ptr<tools::ChangeLog> log);

// ---- Self-test, called by the turn loops ----------------------------------

// Runs the project's tests; the seam lets tests replace the test runner.
using TestRunner = std::function<Result<std::string>(const ContextPtr& ctx, std::shared_ptr<tools::Policy> policy,
                                                     const std::string& command, const std::string& dir,
                                                     int timeoutSeconds)>;

struct SelfTestOutcome {
  bool passed = true;
  std::string output;
};

// Runs the configured tests (nothing configured: passed). Reports a
// "run_tests" step with index 0 through obs.OnStep when the runner ran.
SelfTestOutcome selfTest(const ContextPtr& ctx, const std::optional<SelfTestConfig>& config,
                         const std::shared_ptr<tools::Policy>& policy, const llm::Observer& obs,
                         const TestRunner& runner = {});

// Nudge text and stop flag for the turn loop.
using SelfTestNudge = SelfTestVerdict;

// The nudge for the turn loop after a round that changed something.
// `messages` is the current request list: earlier nudges in it count
// against MaxAttempts.
SelfTestNudge selfTestPass(const ContextPtr& ctx, const std::optional<SelfTestConfig>& config,
                           const std::shared_ptr<tools::Policy>& policy, const std::vector<llm::Message>& messages,
                           const llm::Observer& obs, const TestRunner& runner = {});

// The test runner used when none is given: the `run_tests` tool's RunTests.
TestRunner DefaultTestRunner();

// ---- Switching the modes on an agent --------------------------------------

// With an approver: plan mode on and the `plan` tool (re)registered, bound
// to it. Without: plan mode off; the tool stays and keeps its approver.
void EnablePlanMode(Agent& agent, std::shared_ptr<PlanApprover> approver);
// Likewise for review mode and `review_changes`, bound to the agent's
// change log.
void EnableReviewMode(Agent& agent, std::shared_ptr<ChangeReviewer> reviewer);
// Self-test after every round that ran a change-making tool; `runner`
// replaces the test runner (tests).
void EnableSelfTest(Agent& agent, const SelfTestConfig& config, TestRunner runner = {});
void DisableSelfTest(Agent& agent);
// The stored configuration, or none.
std::optional<SelfTestConfig> SelfTest(const Agent& agent);

// The optional modes the user switches, all off by default.
struct Modes {
  bool SelfTest = false;
  bool Plan = false;
  bool Review = false;
  bool Collab = false;

  bool operator==(const Modes&) const = default;
};
// Puts `agent` in `modes`: self-test with the default configuration, plan
// mode answered by `approver` and review mode by `reviewer` (each used only
// when its mode is on), collaboration.
void ApplyModes(Agent& agent, const Modes& modes, std::shared_ptr<PlanApprover> approver,
                std::shared_ptr<ChangeReviewer> reviewer);

}  // namespace quorrin::agent
