// The interactive gates: tool approval, plan approval and change review.
// Each asks its question through one of the App's three Gate objects: a
// fresh id, a chunk to the page, a wait for the answer, a time-out or a
// cancellation.
#include "app/gates.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/approval_details.hpp"
#include "app/chunks.hpp"
#include "tools/registry.hpp"

namespace quorrin::app {

std::string NewGateID(const char* prefix) {
  // One counter shared by every gate and thread, so ids are strictly increasing across the whole
  // process, not just within one prefix.
  static std::atomic<int64_t> last{0};
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // On a failed compare_exchange_weak, `prev` is reloaded and the loop recomputes `next`; `now` is
  // read once, so retries reuse the same clock reading.
  int64_t prev = last.load();
  int64_t next;
  do {
    // Example: two calls that both read now=100 with last=0. The first stores 100. The second sees
    // prev=100, and since 100 is not greater than 100 it takes 101.
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return fmt::format("{}-{}", prefix, next);
}

// Adapts App::askPlan to the engine's PlanApprover interface. It holds the App by reference, so
// the App must outlive every agent that holds this approver.
class App::PlanGate : public agent::PlanApprover {
 public:
  explicit PlanGate(App& app) : app_(app) {}
  agent::PlanVerdict ApprovePlan(const ContextPtr& ctx, const agent::Plan& plan) override {
    auto answer = app_.askPlan(ctx, plan.Summary, plan.Steps, plan.Risks);
    return agent::PlanVerdict{answer.approve, answer.reason};
  }

 private:
  App& app_;
};

// Adapts App::askReview and App::revertChanges to the engine's ChangeReviewer interface. Like
// PlanGate, it keeps only a reference to the App.
class App::ReviewGate : public agent::ChangeReviewer {
 public:
  explicit ReviewGate(App& app) : app_(app) {}
  agent::ReviewDecision ReviewChanges(const ContextPtr& ctx, const std::vector<tools::FileChange>& changes) override {
    auto answer = app_.askReview(ctx, changes);
    return agent::ReviewDecision{answer.approve, answer.reason};
  }
  Status Revert(const std::vector<tools::FileChange>& changes) override { return app_.revertChanges(changes); }

 private:
  App& app_;
};

std::shared_ptr<agent::PlanApprover> MakePlanApprover(App& app) { return std::make_shared<App::PlanGate>(app); }
std::shared_ptr<agent::ChangeReviewer> MakeChangeReviewer(App& app) { return std::make_shared<App::ReviewGate>(app); }

// Decides in order: the policy's route (allow, model, or user); for the user route, read-only
// tools under a preset that permits them; then conversation rules granted earlier; only then a
// question to the page. Only an answer of true allows; a time-out or cancellation denies.
bool App::approveToolCall(const ContextPtr& turn, const std::string& streamID, const llm::ApprovalRequest& req) {
  std::string sandbox = policy_->Sandbox(), approval = policy_->Approval();
  switch (RouteApproval(sandbox, approval)) {
    case ApprovalRoute::allow:
      return true;
    case ApprovalRoute::askModel:
      return modelApproves(turn, req);
    case ApprovalRoute::askUser:
      break;
  }
  // Read-only tools skip the question when the preset for this sandbox and approval pair allows
  // it.
  if (IsReadOnlyTool(req.Tool) && readOnlyWithoutAsking(PresetFor(sandbox, approval).id)) return true;
  std::string conversation = conversationOf(streamID);
  // Rules stored by AllowForConversation for this stream's conversation let the call through
  // without asking.
  if (sessionRules_.Covers(conversation, req)) return true;
  ApprovalDetails details = DescribeCall(*policy_, req);
  // Ends on the application's end, the time-out, an answer, and also on the
  // turn's own end: a stopped or replaced turn must not stay blocked here.
  std::string asked;
  // The id exists only inside the announce callback, so it is captured into `asked`. The offer is
  // registered before the chunk is emitted, so an AllowForConversation that arrives for this id
  // can find it.
  auto out = approvals_.Ask(
      [&](const std::string& id) {
        asked = id;
        sessionRules_.Offer(id, conversation, details.rules);
        emit(ApprovalChunk(streamID, id, req, details));
      },
      timings_.approval, {appContext(), turn});
  // The offer is withdrawn on every way out: answer, time-out or cancellation.
  sessionRules_.Withdraw(asked);
  return out.end == Gate<bool>::End::answered && out.answer;
}

// With no live agent the call is denied. The review runs under its own time-out, derived from the
// application context.
bool App::modelApproves(const ContextPtr& turn, const llm::ApprovalRequest& req) {
  auto ag = agent();
  if (!ag) return false;
  auto review = appContext()->with_timeout(timings_.modelReview);
  // A stopped turn must not wait for the model's verdict either.
  ContextCallback follow(turn ? turn : Context::background(), [review] { review->cancel(); });
  // With no turn, the callback hangs off the background context, so only the time-out and the
  // application's end cut the review short.
  auto verdict = ag->ReviewToolCall(review, req);
  // Ends the derived context once the verdict is in, whatever the outcome.
  review->cancel();
  // A missing verdict counts as a denial, the same as an explicit false.
  return verdict && *verdict;
}

// A time-out and any other unanswered end both reject the plan; each gives its own reason text.
App::PlanAnswer App::askPlan(const ContextPtr& turn, const std::string& summary,
                             const std::vector<std::string>& steps, const std::vector<std::string>& risks) {
  auto out = plans_.Ask(
      [&](const std::string& id) { emit(PlanChunk(activeStreamID(), id, summary, steps, risks)); }, timings_.plan,
      {turn, appContext()});
  switch (out.end) {
    case Gate<PlanAnswer>::End::answered:
      return out.answer;
    case Gate<PlanAnswer>::End::timed_out:
      return {false, "审批超时"};
    default:
      return {false, "已取消"};
  }
}

App::ReviewAnswer App::askReview(const ContextPtr& turn, const std::vector<tools::FileChange>& changes) {
  // Unlike approveToolCall, the chunk goes to the currently active stream rather than to one
  // passed in.
  auto out = reviews_.Ask([&](const std::string& id) { emit(ReviewChunk(activeStreamID(), id, changes)); },
                          timings_.review, {turn, appContext()});
  // Nobody answered: the changes stay.
  if (out.end != Gate<ReviewAnswer>::End::answered) return {true, ""};
  return out.answer;
}

// Fails the same way when there is no agent and when the agent's tools keep no change log.
Status App::revertChanges(const std::vector<tools::FileChange>& changes) {
  auto ag = agent();
  if (!ag) return fail("no change log to revert from");
  auto log = ag->Tools()->ChangesLog();
  if (!log) return fail("no change log to revert from");
  return agent::RevertFromChangeLog(*log, changes);
}

// Passes on the gate's verdict: "resolved", "stale" or "unknown".
std::string App::ResolveApproval(const std::string& id, bool allow) { return approvals_.Resolve(id, allow); }

std::string App::AllowForConversation(const std::string& id) {
  // The offer is taken before the answer is handed over: once answered,
  // the gate withdraws it.
  auto offer = sessionRules_.Take(id);
  // Example: if Resolve answers "stale" or "unknown", the offer already taken is dropped, and no
  // rule is stored or persisted.
  std::string out = approvals_.Resolve(id, true);
  if (out == "resolved" && offer) {
    sessionRules_.Allow(offer->conversation, offer->rules);
    persistSessionRules();
  }
  return out;
}

// Records which conversation a stream belongs to and returns that conversation's current rules. A
// stream set again moves to the end instead of appearing twice.
std::vector<std::string> App::SetConversation(const std::string& streamID, const std::string& id) {
  // Only running turns need their conversation; a handful covers them.
  constexpr size_t kKept = 16;
  {
    std::lock_guard lock(mu_);
    std::erase_if(streamConversations_, [&](const auto& e) { return e.first == streamID; });
    streamConversations_.emplace_back(streamID, id);
    // Example: with 16 streams recorded, setting a 17th new stream evicts the one recorded
    // earliest.
    if (streamConversations_.size() > kKept) streamConversations_.erase(streamConversations_.begin());
  }
  return sessionRules_.List(id);
}

// Answers "" for a stream that was never recorded or has been evicted by SetConversation.
std::string App::conversationOf(const std::string& streamID) {
  std::lock_guard lock(mu_);
  for (const auto& [stream, conv] : streamConversations_)
    if (stream == streamID) return conv;
  return "";
}

std::vector<std::string> App::ConversationRules(const std::string& id) { return sessionRules_.List(id); }

// Persists after every revoke, whether or not the rule was present.
std::vector<std::string> App::RevokeConversationRule(const std::string& id, const std::string& rule) {
  auto rules = sessionRules_.Revoke(id, rule);
  persistSessionRules();
  return rules;
}

// A PlanAnswer with `approve` false carries `reason` back to the engine through PlanGate.
std::string App::ResolvePlan(const std::string& id, bool approve, const std::string& reason) {
  return plans_.Resolve(id, PlanAnswer{approve, reason});
}

std::string App::ResolveReview(const std::string& id, bool approve, const std::string& reason) {
  return reviews_.Resolve(id, ReviewAnswer{approve, reason});
}

}  // namespace quorrin::app
