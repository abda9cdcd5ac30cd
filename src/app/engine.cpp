/*
 * Thin wrappers that switch the engine's optional parts on an agent held by shared pointer, each
 * forwarding to the matching function of the agent layer. Every wrapper except enableSubagents
 * hands that function the agent by reference. enableSubagents passes the shared pointer itself.
 */
#include "app/engine.hpp"

#include "agent/subagent.hpp"
#include "agent/tasks.hpp"

namespace quorrin::app {

void enableSelfTest(const std::shared_ptr<agent::Agent>& ag, bool on) {
  if (on) {
    // An empty SelfTestConfig leaves every setting at the engine's default.
    agent::EnableSelfTest(*ag, agent::SelfTestConfig{});
  } else {
    agent::DisableSelfTest(*ag);
  }
}

void enablePlanMode(const std::shared_ptr<agent::Agent>& ag, std::shared_ptr<agent::PlanApprover> approver) {
  agent::EnablePlanMode(*ag, std::move(approver));
}

void enableReviewMode(const std::shared_ptr<agent::Agent>& ag, std::shared_ptr<agent::ChangeReviewer> reviewer) {
  agent::EnableReviewMode(*ag, std::move(reviewer));
}

void enableTaskTool(const std::shared_ptr<agent::Agent>& ag) { agent::EnableTaskTool(*ag); }

void enableSubagents(const std::shared_ptr<agent::Agent>& ag,
                     std::function<void(const agent::SubagentResult&)> onStatus) {
  agent::EnableSubagents(ag, 0, std::move(onStatus));
}

std::vector<std::string> runningSubagents(const std::shared_ptr<agent::Agent>& ag) {
  auto runner = ag->Subagents();
  // With no sub-agent runner the answer is an empty list rather than an error.
  return runner ? runner->Running() : std::vector<std::string>{};
}

}  // namespace quorrin::app
