// Sub-agents: a second Agent with its own conversation, registry and a copy
// of the parent's permissions runs a self-contained task on a background
// thread and reports back.
//
// The runner reserves each name while its run lasts, bounds every run with a
// time budget and publishes each status change (running, then one final
// status) to its callback. Synchronous runs follow the caller's
// cancellation; detached (asynchronous) runs ignore it and end on their own
// or when their budget runs out. Runs outlive the runner and the parent
// agent: each thread keeps what it needs, and publishes through the
// callback in force when it started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "llm/types.hpp"
#include "tools/tool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::agent {

class Agent;

using SubagentStatus = std::string;
inline constexpr const char* kSubagentRunning = "running";
inline constexpr const char* kSubagentCompleted = "completed";
inline constexpr const char* kSubagentFailed = "failed";
inline constexpr const char* kSubagentCancelled = "cancelled";

// The default time budget of a run.
inline constexpr std::chrono::seconds kSubagentDefaultTimeout{600};

struct SubagentRequest {
  std::string Name;
  std::string Objective;
  bool ContextInherit = false;  // carried, not used: a child starts empty
  std::chrono::nanoseconds Timeout{0};  // 0 or less: the default budget
  int MaxRounds = 0;                    // carried, not used
  bool ReadOnly = false;
  bool Detached = false;  // survives cancellation of the caller's token
};

struct SubagentResult {
  std::string Name;
  SubagentStatus Status;
  std::string Report;
  std::string Error;
  int64_t Rounds = 0;
  std::vector<llm::Step> Steps;
  std::chrono::nanoseconds Elapsed{0};
  SystemTime Started{};
  SystemTime Finished{};
};
// "elapsedMs" carries nanoseconds, as the page's records expect.
QUORRIN_RECORD(SubagentResult, QUORRIN_AS(Name, name), QUORRIN_AS(Status, status), QUORRIN_AS(Report, report),
               QUORRIN_OMIT_EMPTY(Error, error), QUORRIN_AS(Rounds, rounds), QUORRIN_OMIT_EMPTY(Steps, steps),
               QUORRIN_AS(Elapsed, elapsedMs), QUORRIN_AS(Started, started), QUORRIN_AS(Finished, finished))

using SubagentStatusCallback = std::function<void(const SubagentResult&)>;

// One started run. The result is set once, before Done() turns true.
class SubagentHandle {
 public:
  explicit SubagentHandle(std::string name) : Name(std::move(name)) {}
  const std::string Name;

  bool Done() const;
  // Waits up to `timeout`; true once the result is final.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  // Waits for the final result.
  SubagentResult Result() const;

  // Used by the runner.
  void complete(SubagentResult result);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  SubagentResult result_;
};

// What the `spawn_subagent` tool needs.
class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual Result<std::string> SpawnSync(const ContextPtr& ctx, const std::string& name, const std::string& objective,
                                        bool readOnly) = 0;
  virtual Result<std::string> SpawnAsync(const ContextPtr& ctx, const std::string& name, const std::string& objective,
                                         bool readOnly) = 0;
};

class SubagentRunner : public Spawner {
 public:
  // `parent` is held weakly: the parent owns its runner.
  SubagentRunner(std::weak_ptr<Agent> parent, int maxConcurrent, SubagentStatusCallback onStatus);
  ~SubagentRunner() override;

  // Starts a run on its own thread; a name already running gives a handle
  // that is done at once with status "failed" (nothing is published).
  std::shared_ptr<SubagentHandle> Start(const ContextPtr& ctx, const SubagentRequest& req);
  // Start, then wait.
  SubagentResult Run(const ContextPtr& ctx, const SubagentRequest& req);

  Result<std::string> SpawnSync(const ContextPtr& ctx, const std::string& name, const std::string& objective,
                                bool readOnly) override;
  Result<std::string> SpawnAsync(const ContextPtr& ctx, const std::string& name, const std::string& objective,
                                 bool readOnly) override;

  // Names of the runs not yet finished, in no particular order.
  std::vector<std::string> Running() const;
  // Replaces the whole callback chain; runs already started keep theirs.
  void SetStatusCallback(SubagentStatusCallback callback);

  // Waits until every thread this runner started has ended completely
  // (result published, child agent released). False on time-out. For an
  // orderly shutdown and for tests.
  bool WaitIdle(std::chrono::nanoseconds timeout) const;

  struct State;  // shared with the run threads

 private:
  std::weak_ptr<Agent> parent_;
  int maxConcurrent_;  // recorded only: every request starts at once
  std::shared_ptr<State> state_;
};

// Runs one sub-agent for a run: a fresh client from the parent's
// configuration, a cloned policy, the parent's context budget and memory
// store; nothing else is enabled on the child.
Result<std::shared_ptr<Agent>> buildChild(const std::shared_ptr<Agent>& parent, const SubagentRequest& req);

// The parent's workspace and sandbox mode ("read-only" for a read-only
// request) with the approval policy "never"; a default policy when there is
// no parent policy.
std::shared_ptr<tools::Policy> clonePolicy(const std::shared_ptr<tools::Policy>& parent, bool readOnly);

// Creates the runner on `agent`, chains the task bridge (recording runs in
// the agent's task store) before `onStatus`, and registers `spawn_subagent`.
std::shared_ptr<SubagentRunner> EnableSubagents(const std::shared_ptr<Agent>& agent, int maxConcurrent,
                                                SubagentStatusCallback onStatus);

// The `spawn_subagent` tool; a null spawner answers with an error.
tools::Tool MakeSpawnSubagentTool(std::shared_ptr<Spawner> spawner);

}  // namespace quorrin::agent
