// Switching the engine's optional parts on the agents the App builds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/modes.hpp"
#include "agent/subagent.hpp"

namespace quorrin::app {

// Self-test with the engine's defaults (detected command, the workspace,
// default time-out, report once and stop), or off.
void enableSelfTest(const std::shared_ptr<agent::Agent>& ag, bool on);
// Plan mode with `approver` (its tool registered), or off with null.
void enablePlanMode(const std::shared_ptr<agent::Agent>& ag, std::shared_ptr<agent::PlanApprover> approver);
// Review mode with `reviewer` (its tool registered), or off with null.
void enableReviewMode(const std::shared_ptr<agent::Agent>& ag, std::shared_ptr<agent::ChangeReviewer> reviewer);
// The background-task tool over the agent's task store.
void enableTaskTool(const std::shared_ptr<agent::Agent>& ag);
// Sub-agents, every status published to `onStatus`.
void enableSubagents(const std::shared_ptr<agent::Agent>& ag,
                     std::function<void(const agent::SubagentResult&)> onStatus);
std::vector<std::string> runningSubagents(const std::shared_ptr<agent::Agent>& ag);

}  // namespace quorrin::app
