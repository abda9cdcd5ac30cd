// The collecting turn loop: the reply of each round is collected whole
// before anything reaches the caller's OnDelta.
#include "agent/reply_scanner.hpp"
#include "agent/tool_dispatch.hpp"
#include "agent/turn.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

TurnResult Agent::AskConversation(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                  const std::string& prompt, const std::vector<llm::Image>& images,
                                  const llm::Observer& obs) {
  if (!llm_) return TurnResult{std::string(), Error("no model is configured")};
  Turn turn(*this, ctx, obs);
  turn.buildMessages(history, prompt, images);
  std::string previous;

  // What the client sees: the caller's callbacks except OnDelta (collected
  // instead) and OnToolCalls (the loop takes the calls).
  llm::Observer inner = obs;
  inner.OnDelta = nullptr;
  std::vector<llm::ToolCall> native;
  inner.OnToolCalls = [&native](const std::vector<llm::ToolCall>& calls) { native = calls; };

  for (int round = 1; round <= kMaxToolRounds; ++round) {
    if (auto err = ctx->err()) return TurnResult{previous, *err};
    std::vector<llm::Message> request = turn.fitted();
    llm::Tools specs = turn.specs();
    native.clear();
    llm::ChatResult reply = llm_->ChatMessagesTools(ctx, request, Turn::orNull(specs), inner);
    if (!reply) return TurnResult{previous, reply.error};

    ScannedReply scanned = scanReply(reply.text, turn.known());
    std::vector<llm::ToolCall> calls = turn.callsOf(std::move(native), scanned.calls);
    if (obs.OnReasoning && !scanned.reasoning.empty()) obs.OnReasoning(scanned.reasoning);
    if (obs.OnDelta) {
      std::string visible = trim(scanned.visible);
      if (!visible.empty()) obs.OnDelta(visible);
      for (const auto& c : calls) obs.OnDelta(toolAnnotation(c.Name));
    }
    if (calls.empty()) return TurnResult{std::move(reply.text), std::nullopt};
    turn.messages.push_back(llm::Message{"assistant", reply.text, {}, calls, {}});
    bool changed = turn.runCalls(calls);
    previous = std::move(reply.text);
    if (changed) {
      SelfTestVerdict v = turn.selfTest();
      if (!v.nudge.empty()) turn.appendUser(std::move(v.nudge));
      if (v.stop) break;
    }
  }

  // Out of rounds (or self-test gave up): one last answer without tools run.
  turn.appendUser(kToolLimitMessage);
  std::vector<llm::Message> request = turn.fitted();
  llm::Tools specs = turn.specs();
  llm::Observer last = obs;
  last.OnDelta = nullptr;
  last.OnToolCalls = nullptr;
  llm::ChatResult reply = llm_->ChatMessagesTools(ctx, request, Turn::orNull(specs), last);
  if (!reply) return TurnResult{previous, reply.error};
  return TurnResult{std::move(reply.text), std::nullopt};
}

}  // namespace quorrin::agent
