/*
 * Builds an Agent around a model client and a tool registry and holds its optional parts behind
 * locks. NewAgent registers the built-in tools and attaches a task store that it resets first. The
 * optional parts share opt_mu_, while the persona has its own shared mutex so readers run
 * together. Getters return shared_ptr copies, so a caller keeps a part alive even if it is
 * replaced. Each Ask variant forwards to AskConversation or AskStreamConversation with empty
 * values for the arguments it lacks.
 */
#include "agent/agent.hpp"

#include "agent/tasks.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

const char* const kToolLimitMessage =
    "You have reached the tool-call limit for this turn. Stop calling tools and answer the user with what you have.";

namespace {

constexpr const char* kReviewPrompt =
    "Decide whether the following tool call may run.\n"
    "Reply with exactly one word: ALLOW or DENY. Deny anything destructive, irreversible, or unrelated to the "
    "user's request.\n\nTool: ";

}  // namespace

bool IsChangeMakingTool(const std::string& name) {
  // "shell" counts as change-making alongside the registry's mutating tools.
  return name == "shell" || tools::MutatingTools().count(name) > 0;
}

Agent::Agent(std::shared_ptr<llm::Client> client, std::shared_ptr<tools::Registry> registry)
    : llm_(std::move(client)), tools_(std::move(registry)) {}

Agent::~Agent() = default;

std::shared_ptr<Agent> NewAgent(std::shared_ptr<llm::Client> client, std::shared_ptr<tools::Policy> policy) {
  auto registry = std::make_shared<tools::Registry>(std::move(policy));
  tools::builtin::RegisterAll(*registry);
  auto agent = std::make_shared<Agent>(std::move(client), std::move(registry));
  // Tasks an earlier run left unfinished can never finish now.
  auto tasks = OpenTaskStore(TaskStore::DefaultTaskPath(), kDefaultMaxKeptTasks);
  tasks->Reset();
  agent->SetTasks(std::move(tasks));
  return agent;
}

// ---- Settings -----------------------------------------------------------------

void Agent::SetMaxOutputTokens(int n) {
  // Without a client the setting is silently dropped.
  if (llm_) llm_->SetMaxOutputTokens(n);
}

void Agent::SetContextBudget(int64_t n) {
  std::lock_guard lock(opt_mu_);
  // Negative budgets clamp to 0.
  context_budget_ = n < 0 ? 0 : n;
}

int64_t Agent::ContextBudget() const {
  std::lock_guard lock(opt_mu_);
  return context_budget_;
}

std::shared_ptr<tools::Policy> Agent::Policy() const { return tools_->GetPolicy(); }

void Agent::SetPersona(const std::string& instruction) {
  std::unique_lock lock(persona_mu_);
  persona_ = instruction;
}

std::string Agent::Persona() const {
  // A shared lock lets concurrent readers proceed; SetPersona takes it exclusively.
  std::shared_lock lock(persona_mu_);
  return persona_;
}

void Agent::EnableCollab(bool on) {
  std::lock_guard lock(opt_mu_);
  collab_ = on;
}

bool Agent::Collab() const {
  std::lock_guard lock(opt_mu_);
  return collab_;
}

// ---- Optional parts -------------------------------------------------------------

void Agent::SetSubagentRunner(std::shared_ptr<SubagentRunner> runner) {
  std::lock_guard lock(opt_mu_);
  runner_ = std::move(runner);
}

std::shared_ptr<SubagentRunner> Agent::Subagents() const {
  std::lock_guard lock(opt_mu_);
  return runner_;
}

void Agent::SetTasks(std::shared_ptr<TaskStore> store) {
  std::lock_guard lock(opt_mu_);
  tasks_ = std::move(store);
}

std::shared_ptr<TaskStore> Agent::Tasks() const {
  std::lock_guard lock(opt_mu_);
  return tasks_;
}

void Agent::SetPlanApprover(std::shared_ptr<PlanApprover> approver) {
  std::lock_guard lock(opt_mu_);
  plan_mode_ = std::move(approver);
}

std::shared_ptr<PlanApprover> Agent::PlanApproverRef() const {
  std::lock_guard lock(opt_mu_);
  return plan_mode_;
}

// Plan mode has no flag of its own: it is on exactly while an approver is set, and review mode
// likewise follows the reviewer.
bool Agent::PlanMode() const { return PlanApproverRef() != nullptr; }

void Agent::SetChangeReviewer(std::shared_ptr<ChangeReviewer> reviewer) {
  std::lock_guard lock(opt_mu_);
  reviewer_ = std::move(reviewer);
}

std::shared_ptr<ChangeReviewer> Agent::Reviewer() const {
  std::lock_guard lock(opt_mu_);
  return reviewer_;
}

bool Agent::ReviewMode() const { return Reviewer() != nullptr; }

void Agent::SetSelfTest(std::shared_ptr<const SelfTestConfig> config, SelfTestHook hook) {
  std::lock_guard lock(opt_mu_);
  // A null hook clears both, so a config passed without a hook is discarded and SelfTest() returns
  // nullptr.
  if (!hook) {
    selftest_.reset();
    selftest_hook_ = nullptr;
    return;
  }
  selftest_ = std::move(config);
  selftest_hook_ = std::move(hook);
}

std::shared_ptr<const SelfTestConfig> Agent::SelfTest() const {
  std::lock_guard lock(opt_mu_);
  return selftest_;
}

SelfTestHook Agent::selfTestHook() const {
  std::lock_guard lock(opt_mu_);
  return selftest_hook_;
}

// ---- Asking -----------------------------------------------------------------------

TurnResult Agent::Ask(const ContextPtr& ctx, const std::string& prompt) { return AskObserved(ctx, prompt, {}); }

TurnResult Agent::AskObserved(const ContextPtr& ctx, const std::string& prompt, const llm::Observer& obs) {
  return AskConversation(ctx, {}, prompt, {}, obs);
}

TurnResult Agent::AskStream(const ContextPtr& ctx, const std::string& prompt,
                            const std::function<void(const std::string&)>& on_delta) {
  llm::Observer obs;
  // Only OnDelta is set; the other observer callbacks stay empty.
  obs.OnDelta = on_delta;
  return AskStreamObserved(ctx, prompt, obs);
}

TurnResult Agent::AskStreamObserved(const ContextPtr& ctx, const std::string& prompt, const llm::Observer& obs) {
  return AskStreamConversation(ctx, {}, prompt, {}, obs);
}

TurnResult Agent::AskStreamWithImages(const ContextPtr& ctx, const std::string& prompt,
                                      const std::vector<llm::Image>& images, const llm::Observer& obs) {
  return AskStreamConversation(ctx, {}, prompt, images, obs);
}

Result<bool> Agent::ReviewToolCall(const ContextPtr& ctx, const llm::ApprovalRequest& req) {
  // A missing client is an error, not a denial.
  if (!llm_) return fail("no model is configured");
  // The prompt ends with the tool name and its raw input after the fixed instructions.
  std::string prompt = std::string(kReviewPrompt) + req.Tool + "\nInput: " + req.Input + "\n";
  llm::ChatResult r = llm_->ChatObserved(ctx, prompt, {});
  // A failed model call is returned as an error rather than treated as a denial.
  if (!r) return fail(*r.error);
  std::string answer = to_upper(trim(r.text));
  // The trimmed, uppercased reply must start with ALLOW: "allow." allows, while "I ALLOW", an
  // empty reply or anything else denies.
  return answer.rfind("ALLOW", 0) == 0;
}

}  // namespace quorrin::agent
