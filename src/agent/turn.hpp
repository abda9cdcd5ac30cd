// State of one turn, shared by the collecting and the streaming loop:
// the request list, the step counter and the round helpers.
#pragma once

#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent/reply_scanner.hpp"

namespace quorrin::agent {

struct Agent::Turn {
  Agent& agent;
  ContextPtr ctx;
  const llm::Observer& obs;
  std::vector<llm::Message> messages;
  // Steps of one turn are numbered 1, 2, 3, ... in execution order across
  // rounds (self-test runs included), so the view can key them by index.
  int64_t next_step = 1;

  Turn(Agent& a, ContextPtr c, const llm::Observer& o) : agent(a), ctx(std::move(c)), obs(o) {}

  // System prompt, history, then the prompt with its images.
  void buildMessages(const std::vector<llm::Message>& history, const std::string& prompt,
                     const std::vector<llm::Image>& images);
  // The request list fitted to the context budget; reports OnCompress.
  std::vector<llm::Message> fitted() const;
  // The current tool schemas; `spec` empty means no tools are sent.
  llm::Tools specs() const;
  static const llm::Tools* orNull(const llm::Tools& t) { return t.Spec.empty() ? nullptr : &t; }

  // Native calls, or else the calls the reply scanner found in the text.
  std::vector<llm::ToolCall> callsOf(std::vector<llm::ToolCall> native, const std::vector<ParsedCall>& text) const;
  // Which tools the reply scanner may take calls without markers for.
  KnownTool known() const;

  // Runs the calls in order, appending one "tool" message per call. True
  // when any of them was a change-making tool.
  bool runCalls(const std::vector<llm::ToolCall>& calls);

  // The self-test pass after a change-making round (nothing when self-test
  // is off). Its steps get the next indexes.
  SelfTestVerdict selfTest();

  void appendUser(std::string content);
};

}  // namespace quorrin::agent
