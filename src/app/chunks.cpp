/*
 * Each builder starts from a default StreamChunk holding the stream id. It sets one member through
 * the lambda handed to chunk() and converts the record to JSON. The always-present keys come from
 * the struct's defaults, not from the builders. ChunkKinds lists, per kind, the keys set beside
 * the id, and the operation description reports them.
 */
#include "app/chunks.hpp"

namespace quorrin::app {

namespace {

// A chunk of stream `id` with one payload member set by `set`.
template <typename Set>
Json chunk(const std::string& id, Set&& set) {
  StreamChunk c;
  c.id = id;
  set(c);
  // The conversion goes through the QUORRIN_RECORD declaration of StreamChunk, so every field
  // listed there takes part.
  return Json(c);
}

}  // namespace

Json DeltaChunk(const std::string& id, const std::string& text) {
  return chunk(id, [&](StreamChunk& c) { c.delta = text; });
}

Json ReasoningChunk(const std::string& id, const std::string& text) {
  return chunk(id, [&](StreamChunk& c) { c.reasoning = text; });
}

Json StepChunk(const std::string& id, const llm::Step& step) {
  return chunk(id, [&](StreamChunk& c) { c.step = step; });
}

Json UsageChunk(const std::string& id, const llm::Usage& usage) {
  return chunk(id, [&](StreamChunk& c) { c.usage = usage; });
}

Json CompressChunk(const std::string& id, const llm::CompressionStats& stats) {
  return chunk(id, [&](StreamChunk& c) { c.compress = stats; });
}

Json TodosChunk(const std::string& id, const std::vector<tools::TodoItem>& todos) {
  return chunk(id, [&](StreamChunk& c) { c.todos = todos; });
}

Json SubagentChunk(const std::string& id, const agent::SubagentResult& status) {
  return chunk(id, [&](StreamChunk& c) { c.subagent = status; });
}

Json ApprovalChunk(const std::string& id, const std::string& question, const llm::ApprovalRequest& req) {
  // The question id becomes the prompt's id; only the tool name and the raw input are copied from
  // the request.
  return chunk(id, [&](StreamChunk& c) { c.approval = ApprovalPrompt{question, req.Tool, req.Input}; });
}

Json PlanChunk(const std::string& id, const std::string& question, const std::string& summary,
               const std::vector<std::string>& steps, const std::vector<std::string>& risks) {
  return chunk(id, [&](StreamChunk& c) { c.plan = PlanPrompt{question, summary, steps, risks}; });
}

Json ReviewChunk(const std::string& id, const std::string& question, const std::vector<tools::FileChange>& changes) {
  return chunk(id, [&](StreamChunk& c) { c.review = ReviewPrompt{question, changes}; });
}

Json DoneChunk(const std::string& id, const std::vector<tools::FileChange>& changes) {
  return chunk(id, [&](StreamChunk& c) {
    c.done = true;
    // `changes` stays unset when the list is empty, as for a cancelled operation.
    if (!changes.empty()) c.changes = changes;
  });
}

Json FailedChunk(const std::string& id, const std::string& error) {
  return chunk(id, [&](StreamChunk& c) {
    // A failed chunk sets `done` and `error` but never `changes`.
    c.done = true;
    c.error = error;
  });
}

// The line feed is added here so that successive progress lines arrive as separate lines of
// reasoning text.
Json SkillInstallChunk(const std::string& line) { return ReasoningChunk(kSkillInstallStream, line + "\n"); }

const std::vector<ChunkKind>& ChunkKinds() {
  // The done kind lists three keys because the final chunk carries `done` and then either
  // `changes` or `error`. The table is built once on first use.
  static const std::vector<ChunkKind> kinds = {
      {"delta", {"delta"}},       {"reasoning", {"reasoning"}}, {"step", {"step"}},
      {"usage", {"usage"}},       {"compress", {"compress"}},   {"todos", {"todos"}},
      {"subagent", {"subagent"}}, {"approval", {"approval"}},   {"plan", {"plan"}},
      {"review", {"review"}},     {"done", {"done", "changes", "error"}},
  };
  return kinds;
}

}  // namespace quorrin::app
