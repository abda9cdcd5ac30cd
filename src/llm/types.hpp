// The conversation records, tool descriptions and the observer through
// which a turn reports its progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::llm {

struct Image {
  std::string DataURL;  // data URL passed to the endpoint unchanged
};

struct ToolCall {
  std::string ID;
  std::string Name;
  std::string Arguments;  // JSON text as the model wrote it
};

struct Message {
  std::string Role;  // "system", "user", "assistant" or "tool"
  std::string Content;
  std::vector<Image> Images;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;
};

struct ToolSpec {
  std::string Name;
  std::string Description;
  Json Parameters;  // JSON Schema object; null when absent
};

struct Tools {
  std::vector<ToolSpec> Spec;
  bool Parallel = false;
};

struct Usage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t CachedTokens = 0;
};
QUORRIN_RECORD(Usage, QUORRIN_AS(PromptTokens, promptTokens), QUORRIN_AS(CompletionTokens, completionTokens),
               QUORRIN_AS(TotalTokens, totalTokens), QUORRIN_AS(CachedTokens, cachedTokens))

struct ApprovalRequest {
  std::string Tool;
  std::string Input;
};
QUORRIN_RECORD(ApprovalRequest, QUORRIN_AS(Tool, tool), QUORRIN_AS(Input, input))

struct CompressionStats {
  int64_t DroppedToolResults = 0;
  int64_t TokensBefore = 0;
  int64_t TokensAfter = 0;
  bool Compressed = false;
};
QUORRIN_RECORD(CompressionStats, QUORRIN_AS(DroppedToolResults, droppedToolResults),
               QUORRIN_AS(TokensBefore, tokensBefore), QUORRIN_AS(TokensAfter, tokensAfter),
               QUORRIN_AS(Compressed, compressed))

// The record of one tool execution shown to the user.
struct Step {
  int64_t Index = 0;
  std::string Tool;
  std::string Input;
  std::string Output;  // at most 8192 bytes
  std::string Err;     // empty on success
  int64_t DurationMs = 0;
  int64_t OutputBytes = 0;
  bool Truncated = false;
};
QUORRIN_RECORD(Step, QUORRIN_AS(Index, index), QUORRIN_AS(Tool, tool), QUORRIN_AS(Input, input),
               QUORRIN_AS(Output, output), QUORRIN_AS(Err, err), QUORRIN_AS(DurationMs, durationMs),
               QUORRIN_AS(OutputBytes, outputBytes), QUORRIN_AS(Truncated, truncated))

// Seven optional callbacks; every caller tests for presence before calling.
struct Observer {
  std::function<void(const std::string&)> OnDelta;
  std::function<void(const Usage&)> OnUsage;
  std::function<void(const Step&)> OnStep;
  std::function<void(const std::vector<ToolCall>&)> OnToolCalls;
  std::function<void(const std::string&)> OnReasoning;
  std::function<bool(const ApprovalRequest&)> OnApproval;
  std::function<void(const CompressionStats&)> OnCompress;
};

}  // namespace quorrin::llm
