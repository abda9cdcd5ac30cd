/*
 * Turns the agent's observer callbacks into `--json` event lines. Each callback takes mu_, then
 * emit builds one object with "v" and "type" first, copies the event's fields after them, and
 * writes it with one flush. Steps are numbered through shared state: OnApproval starts a step and
 * keeps its number in running_, and OnStep ends that number or, when no step was started, takes a
 * fresh one.
 */
#include "cli/json_events.hpp"

#include "agent/tool_dispatch.hpp"
#include "cli/report.hpp"

namespace quorrin::cli {

// Every caller already holds mu_; emit takes no lock of its own.
void JsonEvents::emit(const char* type, Json fields) {
  Json line = Json::object();
  line["v"] = kJsonEventsVersion;
  line["type"] = type;
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  // One write per line, so lines never interleave.
  std::string text = dump_json(line) + "\n";
  out_ << text << std::flush;
}

llm::Observer JsonEvents::Observer() {
  llm::Observer o;
  o.OnDelta = [this](const std::string& piece) {
    // The note the page shows for a tool call is a step event here.
    if (piece.empty() || agent::IsToolAnnotation(piece)) return;
    std::lock_guard lock(mu_);
    emit("text", {{"text", piece}});
  };
  o.OnReasoning = [this](const std::string& piece) {
    std::lock_guard lock(mu_);
    emit("reasoning", {{"text", piece}});
  };
  // The command line asks no one: every call is allowed, and the question
  // marks the step's start.
  o.OnApproval = [this](const llm::ApprovalRequest& req) {
    std::lock_guard lock(mu_);
    // Numbers count from 1 across the turn; running_ keeps this one for the matching step_end.
    running_ = ++steps_;
    emit("step_start", {{"step", *running_}, {"tool", req.Tool}, {"summary", StepSummary(req.Input)}});
    return true;
  };
  o.OnStep = [this](const llm::Step& s) {
    std::lock_guard lock(mu_);
    // A step that came without an approval still gets the next number: with steps_ at 2 and
    // nothing running, it is step 3. Resetting running_ lets the next such step count on.
    int64_t n = running_ ? *running_ : ++steps_;
    running_.reset();
    emit("step_end", {{"step", n},
                      {"tool", s.Tool},
                      {"summary", StepSummary(s.Input)},
                      {"duration_ms", s.DurationMs},
                      {"error", s.Err.empty() ? Json(nullptr) : Json(s.Err)},
                      {"output_bytes", s.OutputBytes},
                      {"truncated", s.Truncated}});
  };
  o.OnUsage = [this](const llm::Usage& u) {
    std::lock_guard lock(mu_);
    emit("usage", {{"prompt_tokens", u.PromptTokens},
                   {"completion_tokens", u.CompletionTokens},
                   {"total_tokens", u.TotalTokens},
                   {"cached_tokens", u.CachedTokens}});
  };
  o.OnCompress = [this](const llm::CompressionStats& c) {
    std::lock_guard lock(mu_);
    emit("compaction", {{"tokens_before", c.TokensBefore},
                        {"tokens_after", c.TokensAfter},
                        {"dropped_tool_results", c.DroppedToolResults}});
  };
  return o;
}

void JsonEvents::Answer(const std::string& text) {
  std::lock_guard lock(mu_);
  emit("answer", {{"text", text}});
}

void JsonEvents::Failure(const std::string& message) {
  std::lock_guard lock(mu_);
  emit("error", {{"message", message}});
}

}  // namespace quorrin::cli
