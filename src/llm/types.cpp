/*
 * Writes the usage, approval, compression, retry and step records as JSON objects with camelCase
 * keys, one to_json per record. Each starts from a fresh object, so whatever `j` held before is
 * replaced. Every field is written, zeros, false and empty strings included, so a reader always
 * finds the same keys.
 */
#include "llm/types.hpp"

namespace quorrin::llm {

void to_json(Json& j, const Usage& u) {
  j = Json::object();
  j["promptTokens"] = u.PromptTokens;
  j["completionTokens"] = u.CompletionTokens;
  j["totalTokens"] = u.TotalTokens;
  j["cachedTokens"] = u.CachedTokens;
}

void to_json(Json& j, const ApprovalRequest& a) {
  j = Json::object();
  j["tool"] = a.Tool;
  j["input"] = a.Input;
}

void to_json(Json& j, const CompressionStats& c) {
  j = Json::object();
  j["droppedToolResults"] = c.DroppedToolResults;
  j["tokensBefore"] = c.TokensBefore;
  j["tokensAfter"] = c.TokensAfter;
  j["compressed"] = c.Compressed;
}

void to_json(Json& j, const RetryNotice& r) {
  j = Json::object();
  j["attempt"] = r.Attempt;
  j["attempts"] = r.Attempts;
  j["delaySeconds"] = r.DelaySeconds;
  j["status"] = r.Status;
  j["reason"] = r.Reason;
}

void to_json(Json& j, const Step& s) {
  j = Json::object();
  j["index"] = s.Index;
  j["tool"] = s.Tool;
  j["input"] = s.Input;
  j["output"] = s.Output;
  j["err"] = s.Err;
  j["durationMs"] = s.DurationMs;
  j["outputBytes"] = s.OutputBytes;
  j["truncated"] = s.Truncated;
}

}  // namespace quorrin::llm
