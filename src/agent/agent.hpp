// The agent: answers one user turn by sending the conversation, the system
// prompt and the tool schemas to the model, running the tool calls that come
// back (native or written as text), feeding their results back and
// repeating until the model answers without a call or the round limit is
// reached.
//
// Two loops with the same structure: the collecting one (AskConversation:
// command line, sub-agents, the desktop's non-streamed path) and the
// streaming one (AskStreamConversation: the chat view), which forwards the
// reply live with call text hidden.
//
// Threads: a turn runs on the caller's thread, tools included. Turns of
// different agents run at once. The persona and the optional parts (modes,
// runner, task store) may be changed from other threads between turns; each
// turn reads them once when it needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "llm/client.hpp"
#include "llm/types.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::tools {
class Policy;
class Registry;
}  // namespace quorrin::tools

namespace quorrin::agent {

// Optional parts, defined by their own modules and plugged in through the
// setters below.
class SubagentRunner;  // sub-agents
class TaskStore;       // background tasks
class PlanApprover;    // plan mode
class ChangeReviewer;  // review mode
struct SelfTestConfig; // self-test mode

inline constexpr int kMaxToolRounds = 24;
inline constexpr size_t kToolResultLimit = 49152;
inline constexpr size_t kStepOutputLimit = 8192;
extern const char* const kToolLimitMessage;

// The final reply text of a turn and, on failure, the error. On failure the
// text is that of the last completed round (collecting loop) or the partial
// text of the failed round (streaming loop).
using TurnResult = llm::ChatResult;

// The outcome of a user-requested compaction of the history.
struct CompactionOutcome {
  std::string Summary;  // "[compacted-history]\n" + the model's summary
  std::string Marker = "[compacted-history]";
  int64_t ReplacedMessages = 0;
  int64_t KeptMessages = 0;
  int64_t TokensBefore = 0;
  int64_t TokensAfter = 0;
  int64_t FreedTokens = 0;
  bool Compacted = false;
  std::string Note;  // why nothing was compacted; left out of JSON when empty
};
QUORRIN_RECORD(CompactionOutcome, QUORRIN_AS(Summary, summary), QUORRIN_AS(Marker, marker),
               QUORRIN_AS(ReplacedMessages, replacedMessages), QUORRIN_AS(KeptMessages, keptMessages),
               QUORRIN_AS(TokensBefore, tokensBefore), QUORRIN_AS(TokensAfter, tokensAfter),
               QUORRIN_AS(FreedTokens, freedTokens), QUORRIN_AS(Compacted, compacted), QUORRIN_OMIT_EMPTY(Note, note))

struct CompactionResult {
  CompactionOutcome outcome;
  std::optional<Error> error;  // on error the outcome carries only the marker
};

// What the self-test pass tells the turn loop after a round in which a
// change-making tool ran.
struct SelfTestVerdict {
  std::string nudge;  // empty: nothing to tell the model
  bool stop = false;  // end the tool rounds and ask for the final answer
};
// Runs the self-test pass. `messages` is the current request list; the
// observer's OnStep reports the test run (the loop renumbers it).
using SelfTestHook = std::function<SelfTestVerdict(const ContextPtr& ctx, const std::vector<llm::Message>& messages,
                                                   const llm::Observer& obs)>;

class Agent {
 public:
  // Use NewAgent.
  Agent(std::shared_ptr<llm::Client> client, std::shared_ptr<tools::Registry> registry);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // ---- Settings ------------------------------------------------------------
  void SetMaxOutputTokens(int n);  // on the client
  void SetContextBudget(int64_t n);  // negative stores 0; 0 selects the default
  int64_t ContextBudget() const;
  std::shared_ptr<tools::Registry> Tools() const { return tools_; }
  std::shared_ptr<llm::Client> Client() const { return llm_; }
  std::shared_ptr<tools::Policy> Policy() const;

  // The system prompt as it would be sent now; the tools are listed under
  // `ctx`.
  std::string SystemPrompt(const ContextPtr& ctx) const;

  // Persona instruction placed at the top of the system prompt ("" none).
  void SetPersona(const std::string& instruction);
  std::string Persona() const;
  // Collaboration mode adds the team-lead section to the system prompt.
  void EnableCollab(bool on);
  bool Collab() const;

  // ---- Asking --------------------------------------------------------------
  TurnResult Ask(const ContextPtr& ctx, const std::string& prompt);
  TurnResult AskObserved(const ContextPtr& ctx, const std::string& prompt, const llm::Observer& obs);
  TurnResult AskConversation(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                             const std::string& prompt, const std::vector<llm::Image>& images,
                             const llm::Observer& obs);

  TurnResult AskStream(const ContextPtr& ctx, const std::string& prompt,
                       const std::function<void(const std::string&)>& on_delta);
  TurnResult AskStreamObserved(const ContextPtr& ctx, const std::string& prompt, const llm::Observer& obs);
  TurnResult AskStreamWithImages(const ContextPtr& ctx, const std::string& prompt,
                                 const std::vector<llm::Image>& images, const llm::Observer& obs);
  TurnResult AskStreamConversation(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                   const std::string& prompt, const std::vector<llm::Image>& images,
                                   const llm::Observer& obs);

  // Asks the model whether a tool call may run (the "auto" preset). A
  // request error counts as not allowed and is returned.
  Result<bool> ReviewToolCall(const ContextPtr& ctx, const llm::ApprovalRequest& req);

  // ---- Compaction ------------------------------------------------------------
  // Summarises the history before the keepTurns-th last "user" message
  // (keepTurns <= 0: 2). The streaming form passes summary pieces to on_delta.
  CompactionResult CompactHistory(const ContextPtr& ctx, const std::vector<llm::Message>& history, int keepTurns);
  CompactionResult CompactHistoryStream(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                        int keepTurns, const std::function<void(const std::string&)>& on_delta);

  // ---- Optional parts --------------------------------------------------------
  // Set by the modules that implement them (sub-agents, tasks, modes); all
  // off for a new agent.
  void SetSubagentRunner(std::shared_ptr<SubagentRunner> runner);
  std::shared_ptr<SubagentRunner> Subagents() const;

  void SetTasks(std::shared_ptr<TaskStore> store);
  std::shared_ptr<TaskStore> Tasks() const;

  // Plan mode is on while an approver is set; the system prompt says so.
  void SetPlanApprover(std::shared_ptr<PlanApprover> approver);
  std::shared_ptr<PlanApprover> PlanApproverRef() const;
  bool PlanMode() const;

  // Review mode is on while a reviewer is set; the system prompt says so.
  void SetChangeReviewer(std::shared_ptr<ChangeReviewer> reviewer);
  std::shared_ptr<ChangeReviewer> Reviewer() const;
  bool ReviewMode() const;

  // Self-test is on while a hook is set; after every round in which a
  // change-making tool ran, both loops call it with the request list and
  // append its nudge. `config` is what SelfTest() reports. A null hook turns
  // self-test off (and clears the configuration).
  void SetSelfTest(std::shared_ptr<const SelfTestConfig> config, SelfTestHook hook);
  std::shared_ptr<const SelfTestConfig> SelfTest() const;

 private:
  struct Turn;  // per-turn state shared by both loops
  friend struct Turn;

  SelfTestHook selfTestHook() const;

  std::shared_ptr<llm::Client> llm_;
  std::shared_ptr<tools::Registry> tools_;

  mutable std::mutex opt_mu_;  // guards the fields below up to persona
  int64_t context_budget_ = 0;
  std::shared_ptr<SubagentRunner> runner_;
  std::shared_ptr<const SelfTestConfig> selftest_;
  SelfTestHook selftest_hook_;
  std::shared_ptr<PlanApprover> plan_mode_;
  std::shared_ptr<TaskStore> tasks_;
  std::shared_ptr<ChangeReviewer> reviewer_;
  bool collab_ = false;

  mutable std::shared_mutex persona_mu_;
  std::string persona_;
};

// Creates an agent over `client` (may be null: nothing can be asked, and
// compaction answers with a note) with a fresh tool registry on `policy`
// (null: a default policy on the working directory).
std::shared_ptr<Agent> NewAgent(std::shared_ptr<llm::Client> client, std::shared_ptr<tools::Policy> policy);

// The tools after which the self-test pass runs: the mutating tools and the
// shell.
bool IsChangeMakingTool(const std::string& name);

}  // namespace quorrin::agent
