#include "app/chunks.hpp"

#include "app/presets.hpp"

namespace quorrin::app {

namespace {

Json base(const std::string& id) {
  Json j = Json::object();
  j["id"] = id;
  j["delta"] = "";
  j["done"] = false;
  j["error"] = "";
  return j;
}

Json with(const std::string& id, const char* key, Json payload) {
  Json j = base(id);
  j[key] = std::move(payload);
  return j;
}

Json changes_json(const std::vector<tools::FileChange>& changes) {
  Json a = Json::array();
  for (const auto& c : changes) a.push_back(c);
  return a;
}

}  // namespace

Json DeltaChunk(const std::string& id, const std::string& text) { return with(id, "delta", text); }

Json ReasoningChunk(const std::string& id, const std::string& text) { return with(id, "reasoning", text); }

Json StepChunk(const std::string& id, const llm::Step& step) { return with(id, "step", step); }

Json UsageChunk(const std::string& id, const llm::Usage& usage) { return with(id, "usage", usage); }

Json CompressChunk(const std::string& id, const llm::CompressionStats& stats) { return with(id, "compress", stats); }

Json RetryChunk(const std::string& id, const llm::RetryNotice& notice) { return with(id, "retry", notice); }

Json TodosChunk(const std::string& id, const std::vector<tools::TodoItem>& todos) {
  return with(id, "todos", TodosToJson(todos));
}

Json SubagentChunk(const std::string& id, const agent::SubagentResult& status) {
  return with(id, "subagent", status);
}

Json ApprovalChunk(const std::string& id, const std::string& question, const llm::ApprovalRequest& req,
                   const ApprovalDetails& details) {
  Json q{{"id", question}, {"tool", req.Tool}, {"input", req.Input}};
  // The details are written only when there are some.
  if (!details.summary.empty()) q["summary"] = details.summary;
  if (!details.command.empty()) q["command"] = details.command;
  if (!details.changes.empty()) q["changes"] = changes_json(details.changes);
  if (!details.rules.empty()) q["rules"] = details.rules;
  return with(id, "approval", std::move(q));
}

Json PlanChunk(const std::string& id, const std::string& question, const std::string& summary,
               const std::vector<std::string>& steps, const std::vector<std::string>& risks) {
  return with(id, "plan", Json{{"id", question}, {"summary", summary}, {"steps", steps}, {"risks", risks}});
}

Json ReviewChunk(const std::string& id, const std::string& question, const std::vector<tools::FileChange>& changes) {
  return with(id, "review", Json{{"id", question}, {"changes", changes_json(changes)}});
}

Json DoneChunk(const std::string& id, const std::vector<tools::FileChange>& changes) {
  Json j = base(id);
  j["done"] = true;
  if (!changes.empty()) j["changes"] = changes_json(changes);
  return j;
}

Json FailedChunk(const std::string& id, const std::string& error) {
  Json j = base(id);
  j["done"] = true;
  j["error"] = error;
  return j;
}

Json SkillInstallChunk(const std::string& line) { return ReasoningChunk(kSkillInstallStream, line + "\n"); }

const std::vector<ChunkKind>& ChunkKinds() {
  static const std::vector<ChunkKind> kinds = {
      {"delta", {"delta"}},       {"reasoning", {"reasoning"}}, {"step", {"step"}},
      {"usage", {"usage"}},       {"compress", {"compress"}},   {"todos", {"todos"}},
      {"subagent", {"subagent"}}, {"approval", {"approval"}},   {"plan", {"plan"}},
      {"review", {"review"}},     {"retry", {"retry"}},         {"done", {"done", "changes", "error"}},
  };
  return kinds;
}

}  // namespace quorrin::app
