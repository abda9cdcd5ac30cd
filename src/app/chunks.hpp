// The values of the "agent:stream" event, one builder per kind. Every chunk
// carries the stream id and the always-present keys (`delta` "", `done`
// false, `error` ""), and exactly one payload: the key its kind names, or
// for the final chunk `done` true with `changes` or `error`. Every emitter
// of the backend builds its chunks here, so the kinds listed by
// ChunkKinds() are all the page can receive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/subagent.hpp"
#include "llm/types.hpp"
#include "tools/change_log.hpp"
#include "tools/todo.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

// The stream id of the skill installer's progress lines; the page routes
// no conversation to it.
inline constexpr const char* kSkillInstallStream = "skill-install";

// The gates' questions; `id` is the id the resolve operation answers.
struct ApprovalPrompt {
  std::string id;
  std::string tool;
  std::string input;
};
QUORRIN_RECORD(ApprovalPrompt, id, tool, input)

struct PlanPrompt {
  std::string id;
  std::string summary;
  std::vector<std::string> steps;
  std::vector<std::string> risks;
};
QUORRIN_RECORD(PlanPrompt, id, summary, steps, risks)

struct ReviewPrompt {
  std::string id;
  std::vector<tools::FileChange> changes;
};
QUORRIN_RECORD(ReviewPrompt, id, changes)

// One "agent:stream" value: the always-present keys and at most one payload.
struct StreamChunk {
  std::string id;
  std::string delta;
  bool done = false;
  std::string error;
  std::optional<llm::Step> step;
  std::optional<llm::Usage> usage;
  std::optional<std::string> reasoning;
  std::optional<llm::CompressionStats> compress;
  std::optional<std::vector<tools::FileChange>> changes;
  std::optional<ApprovalPrompt> approval;
  std::optional<std::vector<tools::TodoItem>> todos;
  std::optional<agent::SubagentResult> subagent;
  std::optional<PlanPrompt> plan;
  std::optional<ReviewPrompt> review;
};
QUORRIN_RECORD(StreamChunk, id, delta, done, error, step, usage, reasoning, compress, changes, approval, todos,
               subagent, plan, review)

// Payload chunks. An empty delta or reasoning text is still a chunk; the
// emitters skip empty fragments themselves.
Json DeltaChunk(const std::string& id, const std::string& text);
Json ReasoningChunk(const std::string& id, const std::string& text);
Json StepChunk(const std::string& id, const llm::Step& step);
Json UsageChunk(const std::string& id, const llm::Usage& usage);
Json CompressChunk(const std::string& id, const llm::CompressionStats& stats);
// The agent's whole todo list.
Json TodosChunk(const std::string& id, const std::vector<tools::TodoItem>& todos);
Json SubagentChunk(const std::string& id, const agent::SubagentResult& status);

// The gates' questions; `question` is the id the resolve operation answers.
Json ApprovalChunk(const std::string& id, const std::string& question, const llm::ApprovalRequest& req);
Json PlanChunk(const std::string& id, const std::string& question, const std::string& summary,
               const std::vector<std::string>& steps, const std::vector<std::string>& risks);
Json ReviewChunk(const std::string& id, const std::string& question, const std::vector<tools::FileChange>& changes);

// The last chunk of a streamed operation that did not fail: `done` true and
// `changes` when there are any (none for a cancelled one).
Json DoneChunk(const std::string& id, const std::vector<tools::FileChange>& changes = {});
// The last chunk of a failed streamed operation: `done` true and `error`.
Json FailedChunk(const std::string& id, const std::string& error);

// One progress line of a skill installation, sent as reasoning text with a
// line feed under the kSkillInstallStream id.
Json SkillInstallChunk(const std::string& line);

// A chunk kind and the keys it sets beside `id`, as the operation
// description lists them.
struct ChunkKind {
  std::string kind;
  std::vector<std::string> fields;
};
const std::vector<ChunkKind>& ChunkKinds();

}  // namespace quorrin::app
