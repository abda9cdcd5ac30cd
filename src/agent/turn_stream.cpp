// The streaming turn loop: reply text is forwarded live through the call
// filter, so the user never sees tool-call text.
#include "agent/stream_filter.hpp"
#include "agent/tool_dispatch.hpp"
#include "agent/turn.hpp"

namespace quorrin::agent {

namespace {
// Shown before a failed self-test's output goes back to the model.
constexpr const char* kSelfTestRepairNote = "\n\n> 自测未通过，正在修复…\n\n";
}  // namespace

TurnResult Agent::AskStreamConversation(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                        const std::string& prompt, const std::vector<llm::Image>& images,
                                        const llm::Observer& obs) {
  if (!llm_) return TurnResult{std::string(), Error("no model is configured")};
  Turn turn(*this, ctx, obs);
  turn.buildMessages(history, prompt, images);
  // Empty pieces are dropped, and nothing is sent when the caller gave no OnDelta.
  auto forward = [&obs](const std::string& piece) {
    if (!piece.empty() && obs.OnDelta) obs.OnDelta(piece);
  };
  std::string previous;

  for (int round = 1; round <= kMaxToolRounds; ++round) {
    if (auto err = ctx->err()) return TurnResult{previous, *err};
    std::vector<llm::Message> request = turn.fitted();
    llm::Tools specs = turn.specs();

    // A fresh filter each round. It sends visible text to forward, passes reasoning on, and keeps
    // tool-call text back as calls.
    DirectiveFilter filter(forward, obs.OnReasoning, turn.known(), nameStart(specs));
    std::string reply;
    std::vector<llm::ToolCall> native;
    llm::Observer inner;
    // reply keeps the raw text, call text included, while the filter sees the same piece.
    inner.OnDelta = [&](const std::string& piece) {
      reply += piece;
      filter.OnDelta(piece);
    };
    inner.OnUsage = obs.OnUsage;
    inner.OnReasoning = obs.OnReasoning;
    inner.OnToolCalls = [&native](const std::vector<llm::ToolCall>& calls) { native = calls; };

    Status st = llm_->ChatStreamMessagesTools(ctx, request, Turn::orNull(specs), inner);
    // On a stream error, whatever the filter still holds is flushed before the partial raw reply
    // is returned with the error.
    if (!st) {
      filter.Flush();
      return TurnResult{std::move(reply), st.error()};
    }
    // The filter is flushed before Calls is read, so text held back at the end of the stream is
    // settled first.
    filter.Flush();
    std::vector<llm::ToolCall> calls = turn.callsOf(std::move(native), filter.Calls());
    if (calls.empty()) return TurnResult{std::move(reply), std::nullopt};

    for (const auto& c : calls) forward(toolAnnotation(c.Name));
    // Unlike the collecting loop, the assistant message keeps no text, only its calls.
    turn.messages.push_back(llm::Message{"assistant", std::string(), {}, calls, {}});
    bool changed = turn.runCalls(calls);
    // If a later round fails or is cancelled, this earlier reply is what gets returned.
    previous = std::move(reply);
    if (changed) {
      SelfTestVerdict v = turn.selfTest();
      if (!v.nudge.empty()) {
        // The note appears only when the self-test sent a nudge back.
        forward(kSelfTestRepairNote);
        turn.appendUser(std::move(v.nudge));
      }
      if (v.stop) break;
    }
  }

  // Out of rounds (or self-test gave up): one last answer, streamed as is;
  // any calls in it are ignored.
  turn.appendUser(kToolLimitMessage);
  std::vector<llm::Message> request = turn.fitted();
  llm::Tools specs = turn.specs();
  std::string reply;
  // This observer has no OnToolCalls, so native calls in the final reply are dropped even though
  // specs are still sent.
  llm::Observer last;
  // The final reply bypasses the filter, so any call text in it reaches the caller as is.
  last.OnDelta = [&](const std::string& piece) {
    reply += piece;
    forward(piece);
  };
  last.OnUsage = obs.OnUsage;
  last.OnReasoning = obs.OnReasoning;
  Status st = llm_->ChatStreamMessagesTools(ctx, request, Turn::orNull(specs), last);
  // On failure, the previous round's text is returned, not the partial final reply.
  if (!st) return TurnResult{previous, st.error()};
  return TurnResult{std::move(reply), std::nullopt};
}

}  // namespace quorrin::agent
