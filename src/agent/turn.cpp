/*
 * Builds and advances the request list that both turn loops share. buildMessages fills messages
 * once per turn. Each round then reads a compressed copy through fitted and gets its calls from
 * callsOf. runCalls appends the calls' results, and selfTest may follow. All of it works on one
 * Turn's messages and next_step, so tool steps and self-test steps share one increasing index
 * sequence.
 */
#include "agent/turn.hpp"

#include "agent/compress.hpp"
#include "agent/tool_dispatch.hpp"
#include "tools/registry.hpp"

namespace quorrin::agent {

void Agent::Turn::buildMessages(const std::vector<llm::Message>& history, const std::string& prompt,
                                const std::vector<llm::Image>& images) {
  // Clearing first makes a second call replace the list rather than append to it.
  messages.clear();
  // The extra two slots are for the system message and the user prompt.
  messages.reserve(history.size() + 2);
  messages.push_back(llm::Message{"system", agent.SystemPrompt(ctx), {}, {}, {}});
  messages.insert(messages.end(), history.begin(), history.end());
  messages.push_back(llm::Message{"user", prompt, images, {}, {}});
}

std::vector<llm::Message> Agent::Turn::fitted() const {
  // fitted is const, so messages keeps its full contents, and each round compresses again from the
  // whole list.
  Compressed c = compressMessages(messages, fitLimit(agent.ContextBudget()));
  if (c.compressed && obs.OnCompress) {
    obs.OnCompress(llm::CompressionStats{c.shortened, c.tokensBefore, c.tokensAfter, c.compressed});
  }
  return std::move(c.messages);
}

llm::Tools Agent::Turn::specs() const { return toolSpecs(*agent.tools_, ctx); }

std::vector<llm::ToolCall> Agent::Turn::callsOf(std::vector<llm::ToolCall> native,
                                                const std::vector<ParsedCall>& text) const {
  // Calls found in the text are used only when the model sent no native calls.
  if (!native.empty()) return native;
  return textCalls(*agent.tools_, ctx, text);
}

KnownTool Agent::Turn::known() const { return knownTools(*agent.tools_, ctx); }

bool Agent::Turn::runCalls(const std::vector<llm::ToolCall>& calls) {
  bool changed = false;
  for (const auto& call : calls) {
    // Post-increment hands out 1, 2, 3 in call order. The loop runs every call even after a
    // change-making one.
    std::string result = executeNative(*agent.tools_, ctx, call.Name, call.Arguments, next_step++, obs);
    // The result carries the call's ID so it pairs with its call in the preceding assistant
    // message.
    messages.push_back(llm::Message{"tool", std::move(result), {}, {}, call.ID});
    if (IsChangeMakingTool(call.Name)) changed = true;
  }
  return changed;
}

SelfTestVerdict Agent::Turn::selfTest() {
  SelfTestHook hook = agent.selfTestHook();
  // Self-test off: a default-constructed verdict.
  if (!hook) return {};
  llm::Observer inner;
  if (obs.OnStep) {
    // The hook's steps are renumbered into the turn's own sequence. Only OnStep is passed through
    // to the hook.
    inner.OnStep = [this](const llm::Step& s) {
      llm::Step numbered = s;
      numbered.Index = next_step++;
      obs.OnStep(numbered);
    };
  }
  return hook(ctx, messages, inner);
}

void Agent::Turn::appendUser(std::string content) {
  messages.push_back(llm::Message{"user", std::move(content), {}, {}, {}});
}

}  // namespace quorrin::agent
