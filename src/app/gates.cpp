// The interactive gates: tool approval, plan approval and change review.
// Each registers a question under a fresh id, sends it to the page and
// waits on a one-slot queue for the answer, a time-out or a cancellation.
#include "app/gates.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/chunks.hpp"
#include "app/slot.hpp"
#include "tools/registry.hpp"

namespace quorrin::app {

std::string NewGateID(const char* prefix) {
  static std::atomic<int64_t> last{0};
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t prev = last.load();
  int64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return fmt::format("{}-{}", prefix, next);
}

namespace {

template <typename T>
std::string resolve(std::mutex& mu, std::map<std::string, std::shared_ptr<Slot<T>>>& pending, const std::string& id,
                    T answer) {
  std::shared_ptr<Slot<T>> slot;
  {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it == pending.end()) return "unknown";
    slot = it->second;
    pending.erase(it);
  }
  return slot->offer(std::move(answer)) ? "resolved" : "stale";
}

class PlanApproverImpl : public agent::PlanApprover {
 public:
  explicit PlanApproverImpl(App* app) : app_(app) {}
  agent::PlanVerdict ApprovePlan(const ContextPtr& ctx, const agent::Plan& plan) override {
    auto [ok, reason] = app_->askPlan(ctx, plan.Summary, plan.Steps, plan.Risks);
    return agent::PlanVerdict{ok, reason};
  }

 private:
  App* app_;
};

class ChangeReviewerImpl : public agent::ChangeReviewer {
 public:
  explicit ChangeReviewerImpl(App* app) : app_(app) {}
  agent::ReviewDecision ReviewChanges(const ContextPtr& ctx, const std::vector<tools::FileChange>& changes) override {
    auto [ok, reason] = app_->askReview(ctx, changes);
    return agent::ReviewDecision{ok, reason};
  }
  Status Revert(const std::vector<tools::FileChange>& changes) override { return app_->revertChanges(changes); }

 private:
  App* app_;
};

}  // namespace

std::shared_ptr<agent::PlanApprover> MakePlanApprover(App* app) { return std::make_shared<PlanApproverImpl>(app); }
std::shared_ptr<agent::ChangeReviewer> MakeChangeReviewer(App* app) {
  return std::make_shared<ChangeReviewerImpl>(app);
}

bool App::approveToolCall(const ContextPtr& turn, const std::string& streamID, const llm::ApprovalRequest& req) {
  if (policy_->Approval() != "ask") return true;
  if (currentPresetID() == "auto") {
    auto ag = agent();
    if (!ag) return false;
    auto review = appContext()->with_timeout(timings_.modelReview);
    // A stopped turn must not wait for the model's verdict either.
    ContextCallback follow(turn ? turn : Context::background(), [review] { review->cancel(); });
    auto verdict = ag->ReviewToolCall(review, req);
    review->cancel();
    return verdict && *verdict;
  }
  std::string id = NewGateID("ap");
  auto slot = std::make_shared<Slot<bool>>();
  {
    std::lock_guard lock(appr_mu_);
    pending_[id] = slot;
  }
  emit(ApprovalChunk(streamID, id, req));
  // Ends on the application's end, the time-out, an answer, and also on the
  // turn's own end: a stopped or replaced turn must not stay blocked here.
  bool allow = false;
  auto end = slot->wait(timings_.approval, {appContext(), turn}, allow);
  {
    std::lock_guard lock(appr_mu_);
    pending_.erase(id);
  }
  return end == Slot<bool>::End::answered && allow;
}

std::pair<bool, std::string> App::askPlan(const ContextPtr& turn, const std::string& summary,
                                          const std::vector<std::string>& steps,
                                          const std::vector<std::string>& risks) {
  std::string id = NewGateID("pl");
  auto slot = std::make_shared<Slot<PlanAnswer>>();
  {
    std::lock_guard lock(plan_mu_);
    planPending_[id] = slot;
  }
  emit(PlanChunk(activeStreamID(), id, summary, steps, risks));
  PlanAnswer answer;
  auto end = slot->wait(timings_.plan, {turn, appContext()}, answer);
  {
    std::lock_guard lock(plan_mu_);
    planPending_.erase(id);
  }
  switch (end) {
    case Slot<PlanAnswer>::End::answered:
      return {answer.approve, answer.reason};
    case Slot<PlanAnswer>::End::timed_out:
      return {false, "审批超时"};
    default:
      return {false, "已取消"};
  }
}

std::pair<bool, std::string> App::askReview(const ContextPtr& turn, const std::vector<tools::FileChange>& changes) {
  std::string id = NewGateID("rv");
  auto slot = std::make_shared<Slot<ReviewAnswer>>();
  {
    std::lock_guard lock(review_mu_);
    reviewPending_[id] = slot;
  }
  emit(ReviewChunk(activeStreamID(), id, changes));
  ReviewAnswer answer;
  auto end = slot->wait(timings_.review, {turn, appContext()}, answer);
  {
    std::lock_guard lock(review_mu_);
    reviewPending_.erase(id);
  }
  // Nobody answered: the changes stay.
  if (end != Slot<ReviewAnswer>::End::answered) return {true, ""};
  return {answer.approve, answer.reason};
}

Status App::revertChanges(const std::vector<tools::FileChange>& changes) {
  auto ag = agent();
  if (!ag) return fail("no change log to revert from");
  auto log = ag->Tools()->ChangesLog();
  if (!log) return fail("no change log to revert from");
  return agent::RevertFromChangeLog(*log, changes);
}

std::string App::ResolveApproval(const std::string& id, bool allow) {
  return resolve(appr_mu_, pending_, id, allow);
}

std::string App::ResolvePlan(const std::string& id, bool approve, const std::string& reason) {
  return resolve(plan_mu_, planPending_, id, PlanAnswer{approve, reason});
}

std::string App::ResolveReview(const std::string& id, bool approve, const std::string& reason) {
  return resolve(review_mu_, reviewPending_, id, ReviewAnswer{approve, reason});
}

}  // namespace quorrin::app
