// The `plan` tool: the model proposes a plan and waits for the user.
#include <fmt/format.h>

#include "agent/modes.hpp"
#include "tools/args.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

struct PlanArgs {
  std::string summary;
  std::vector<std::string> steps;
  std::vector<std::string> risks;
};
QUORRIN_ARGS(PlanArgs, summary, steps, risks)

std::vector<std::string> trimmed_non_empty(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& s : items) {
    std::string t = trim(s);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Writes a Plan as an object with lowercase keys, replacing whatever j held.
void to_json(Json& j, const Plan& p) {
  j = Json::object();
  j["summary"] = p.Summary;
  j["steps"] = p.Steps;
  j["risks"] = p.Risks;
}

tools::Tool MakePlanTool(std::shared_ptr<PlanApprover> approver) {
  tools::Tool t;
  t.Name = "plan";
  t.Description =
      "Propose a plan and pause for the user's approval before acting. Input is JSON: "
      "{\"summary\":\"...\",\"steps\":[\"...\"],\"risks\":[\"...\"]}. Call this first when a task needs more than "
      "one step. If the plan is declined, revise it and propose again. Do not start work until the plan is "
      "approved.";
  // Only steps is required; both arrays declare string items.
  t.Schema = tools::ObjectSchema(
      {
          {"summary", "string", "One line describing the goal."},
          {"steps", "array", "The ordered steps you intend to carry out.", Json{{"items", {{"type", "string"}}}}},
          {"risks", "array", "Anything irreversible or destructive in the plan.",
           Json{{"items", {{"type", "string"}}}}},
      },
      {"steps"});
  // Without an approver every call reports plan mode as disabled. Steps are trimmed before the
  // decode result is checked, so bad input and a list of only blank steps give the same error.
  // Otherwise the approver's verdict decides: approval tells the model to go ahead, and a decline
  // comes back as an error that carries the trimmed reason when there is one.
  t.Run = [approver](const ContextPtr& ctx, const std::string& raw) -> tools::ToolResult {
    if (!approver) return tools::ToolResult::err("plan mode is not enabled");
    auto args = tools::Args<PlanArgs>(raw);
    Plan plan;
    plan.Steps = trimmed_non_empty(args.value.steps);
    if (!args || plan.Steps.empty()) return tools::ToolResult::err("steps must be a non-empty array");
    plan.Summary = trim(args.value.summary);
    plan.Risks = trimmed_non_empty(args.value.risks);
    PlanVerdict verdict = approver->ApprovePlan(ctx, plan);
    if (verdict.Approved) return tools::ToolResult::ok("plan approved; proceed with the steps");
    std::string msg = "the user declined this plan";
    std::string reason = trim(verdict.Reason);
    if (!reason.empty()) msg += ": " + reason;
    msg += " — revise it and propose again, or ask what to change";
    return tools::ToolResult::err(std::move(msg));
  };
  return t;
}

}  // namespace quorrin::agent
