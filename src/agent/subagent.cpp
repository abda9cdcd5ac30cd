/*
 * Runs sub-agents on detached threads and lets callers wait on them through a SubagentHandle.
 * Start reserves the name in the shared State, counts the thread and launches run_child. run_child
 * builds a child with buildChild, asks it the objective under a time budget, classifies the
 * outcome and calls finish. finish frees the name, completes the handle and publishes the result.
 * Each thread holds a shared_ptr to State, so State outlives the runner, and its thread counter
 * backs WaitIdle. EnableSubagents wires a TaskBridge, which mirrors each run into the agent's task
 * store, ahead of the caller's status callback.
 */
#include "agent/subagent.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/tasks.hpp"
#include "llm/client.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

// ---- Handle ------------------------------------------------------------------

bool SubagentHandle::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

// Returns the predicate's value, so true means done even when the wait also ran out of time.
bool SubagentHandle::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return done_; });
}

SubagentResult SubagentHandle::Result() const {
  std::unique_lock lock(mu_);
  // Blocks with no limit until complete has run, then returns a copy of the stored result.
  cv_.wait(lock, [this] { return done_; });
  return result_;
}

void SubagentHandle::complete(SubagentResult result) {
  {
    std::lock_guard lock(mu_);
    // Only the first result counts; any later complete on the same handle is ignored.
    if (done_) return;
    result_ = std::move(result);
    done_ = true;
  }
  // Notified after the lock is released, so woken waiters do not block on it at once.
  cv_.notify_all();
}

// ---- Runner state shared with the run threads ------------------------------------

struct SubagentRunner::State {
  // Guards running, onStatus and threads; idle is waited on with this mutex.
  mutable std::mutex mu;
  // Name to handle of each run not yet finished; a name present here makes another Start with that
  // name fail.
  std::map<std::string, std::shared_ptr<SubagentHandle>> running;
  SubagentStatusCallback onStatus;
  int threads = 0;  // run threads not yet completely ended
  mutable std::condition_variable idle;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// A callback failure must not reach the run's thread.
void publish(const SubagentStatusCallback& cb, const SubagentResult& r) {
  if (!cb) return;
  try {
    cb(r);
  } catch (...) {
  }
}

void finish(SubagentRunner::State& st, const std::shared_ptr<SubagentHandle>& handle,
            const SubagentStatusCallback& cb, const SubagentResult& r) {
  {
    std::lock_guard lock(st.mu);
    auto it = st.running.find(handle->Name);
    // Erases the entry only if it still holds this handle, so it never removes another handle's
    // reservation of the same name.
    if (it != st.running.end() && it->second == handle) st.running.erase(it);
  }
  // The handle completes before the callback runs, so a waiter on Result can wake while status
  // callbacks are still running.
  handle->complete(r);
  publish(cb, r);
}

void run_child(SubagentRunner::State& st, std::shared_ptr<Agent> parent, const ContextPtr& caller,
               const SubagentRequest& req, const std::shared_ptr<SubagentHandle>& handle,
               const SubagentStatusCallback& cb) {
  SubagentResult r;
  r.Name = req.Name;
  r.Started = std::chrono::system_clock::now();
  auto t0 = SteadyClock::now();
  {
    // A copy marked running is published first; r keeps an empty status until the outcome is
    // known.
    SubagentResult running = r;
    running.Status = kSubagentRunning;
    publish(cb, running);
  }

  // Example: a Timeout of 0 or -5s gives the 600-second default; 30s stays 30s.
  auto budget = req.Timeout.count() > 0 ? req.Timeout : std::chrono::nanoseconds(kSubagentDefaultTimeout);
  // A detached run gets a context cut off from the caller's cancellation, so only its own budget
  // or its end stops it.
  ContextPtr base = req.Detached ? caller->detached() : caller;
  ContextPtr runCtx = base->with_timeout(std::chrono::duration_cast<Clock::duration>(budget));

  auto child = buildChild(parent, req);
  parent.reset();  // the run needs nothing more from the parent
  if (!child) {
    r.Status = kSubagentFailed;
    // A build failure is published as failed with the build error; Steps, Rounds and Report stay
    // empty.
    r.Error = child.error().text();
  } else {
    std::vector<llm::Step> steps;
    llm::Observer obs;
    // Collects each step the child reports; Rounds is then their count.
    obs.OnStep = [&steps](const llm::Step& s) { steps.push_back(s); };
    auto answer = (*child)->AskObserved(runCtx, req.Objective, obs);
    r.Steps = std::move(steps);
    r.Rounds = static_cast<int64_t>(r.Steps.size());
    r.Report = trim(answer.text);
    // The deadline test comes before the done test because an expired budget also leaves the
    // context done; in the other order a time-out would be reported as a cancellation.
    if (answer.ok()) {
      r.Status = kSubagentCompleted;
    } else if (auto e = runCtx->err(); e && e->is(ErrDeadlineExceeded)) {
      r.Status = kSubagentFailed;
      r.Error = "the sub-agent exceeded its time budget";
    } else if (runCtx->done()) {
      r.Status = kSubagentCancelled;
      r.Error = "the sub-agent was cancelled";
    } else {
      r.Status = kSubagentFailed;
      r.Error = answer.error->text();
    }
    // The child is released before finish, so once the result is published this thread no longer
    // holds the child agent.
    child->reset();
  }
  r.Finished = std::chrono::system_clock::now();
  // Elapsed uses the steady clock, so a change of the wall clock between Started and Finished does
  // not skew it.
  r.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0);
  finish(st, handle, cb, r);
  runCtx->cancel();  // releases the budget's timer
}

}  // namespace

SubagentRunner::SubagentRunner(std::weak_ptr<Agent> parent, int maxConcurrent, SubagentStatusCallback onStatus)
    : parent_(std::move(parent)), maxConcurrent_(maxConcurrent), state_(std::make_shared<State>()) {
  // The callback lives in the shared State, so SetStatusCallback and Start read and write the same
  // slot under its mutex.
  state_->onStatus = std::move(onStatus);
}

SubagentRunner::~SubagentRunner() = default;

void SubagentRunner::SetStatusCallback(SubagentStatusCallback callback) {
  std::lock_guard lock(state_->mu);
  state_->onStatus = std::move(callback);
}

std::vector<std::string> SubagentRunner::Running() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  out.reserve(state_->running.size());
  for (const auto& [name, h] : state_->running) out.push_back(name);
  return out;
}

bool SubagentRunner::WaitIdle(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, timeout, [this] { return state_->threads == 0; });
}

// Reserves the name and counts the thread under one lock, then launches the thread. If the thread
// cannot be created, the count is taken back and the run is finished as failed.
std::shared_ptr<SubagentHandle> SubagentRunner::Start(const ContextPtr& ctx, const SubagentRequest& req) {
  auto handle = std::make_shared<SubagentHandle>(req.Name);
  SubagentStatusCallback cb;
  {
    std::lock_guard lock(state_->mu);
    if (state_->running.count(req.Name) > 0) {
      SubagentResult r;
      r.Name = req.Name;
      r.Status = kSubagentFailed;
      r.Error = "a sub-agent with this name is already running";
      handle->complete(std::move(r));
      return handle;
    }
    state_->running[req.Name] = handle;
    // Copied under the lock, so this run publishes through the callback in force now, even if it
    // is replaced later.
    cb = state_->onStatus;
    ++state_->threads;
  }

  std::shared_ptr<State> st = state_;
  // If the parent is already gone, this is null and buildChild fails the run.
  std::shared_ptr<Agent> parent = parent_.lock();
  // A null ctx falls back to the background context.
  ContextPtr caller = ctx ? ctx : Context::background();
  try {
    std::thread([st, parent, caller, req, handle, cb]() mutable {
      run_child(*st, std::move(parent), caller, req, handle, cb);
      // Drop everything the run held before reporting the thread as ended.
      parent.reset();
      caller.reset();
      handle.reset();
      cb = nullptr;
      {
        // Decremented only after the captured references are dropped, so WaitIdle returning true
        // means no run thread still holds them.
        std::lock_guard lock(st->mu);
        --st->threads;
      }
      st->idle.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      // std::thread throws system_error when it cannot start a thread; the count taken above is
      // given back here.
      std::lock_guard lock(st->mu);
      --st->threads;
    }
    SubagentResult r;
    r.Name = req.Name;
    r.Status = kSubagentFailed;
    r.Error = fmt::format("could not start the sub-agent: {}", e.what());
    auto now = std::chrono::system_clock::now();
    r.Started = now;
    r.Finished = now;
    // Frees the name and publishes failed; no running status went out for this run, so the task
    // bridge has no task to settle.
    finish(*st, handle, cb, r);
  }
  return handle;
}

SubagentResult SubagentRunner::Run(const ContextPtr& ctx, const SubagentRequest& req) {
  return Start(ctx, req)->Result();
}

Result<std::string> SubagentRunner::SpawnSync(const ContextPtr& ctx, const std::string& name,
                                              const std::string& objective, bool readOnly) {
  SubagentRequest req;
  req.Name = name;
  req.Objective = objective;
  req.ReadOnly = readOnly;
  SubagentResult r = Run(ctx, req);
  // A completed run, or any run with empty error text, returns its report. Otherwise, for example,
  // a cancelled run gives "sub-agent cancelled: the sub-agent was cancelled".
  if (r.Status == kSubagentCompleted || r.Error.empty()) return r.Report;
  return fail(fmt::format("sub-agent {}: {}", r.Status, r.Error));
}

Result<std::string> SubagentRunner::SpawnAsync(const ContextPtr& ctx, const std::string& name,
                                               const std::string& objective, bool readOnly) {
  SubagentRequest req;
  req.Name = name;
  req.Objective = objective;
  req.ReadOnly = readOnly;
  // Detached, so the run outlives cancellation of the tool call's context.
  req.Detached = true;
  (void)Start(ctx, req);
  // The handle is dropped; the report reaches the parent only through the status callback chain.
  return fmt::format("sub-agent {} started; its report will arrive when it finishes", quote(name));
}

// ---- Building the child ------------------------------------------------------------

std::shared_ptr<tools::Policy> clonePolicy(const std::shared_ptr<tools::Policy>& parent, bool readOnly) {
  // With no parent policy the child gets NewPolicy with an empty workspace.
  if (!parent) return tools::NewPolicy("");
  auto p = tools::NewPolicy(parent->Workspace());
  // Sub-agents never ask the user.
  p->Set(readOnly ? tools::kReadOnly : parent->Sandbox(), "never");
  // Cache directories are copied from the parent policy.
  p->SetCacheDirs(parent->CacheDirs());
  return p;
}

Result<std::shared_ptr<Agent>> buildChild(const std::shared_ptr<Agent>& parent, const SubagentRequest& req) {
  std::shared_ptr<llm::Client> parentClient = parent ? parent->Client() : nullptr;
  if (!parentClient) return fail("no parent client to build a sub-agent from");
  llm::Config cfg = parentClient->Config();
  // Only the base URL, key, model and output-token limit carry over; the child gets its own client
  // object.
  auto client = llm::NewClient(cfg.BaseURL, cfg.APIKey, cfg.Model, cfg.MaxOutputTokens);
  if (!client) return fail(Error::wrap("sub-agent client", client.error()));
  auto child = NewAgent(*client, clonePolicy(parent->Policy(), req.ReadOnly));
  // The context budget and, when present, the parent's memory store are the parent settings handed
  // to the child.
  child->SetContextBudget(parent->ContextBudget());
  if (auto mem = parent->Tools()->Memory()) child->Tools()->SetMemory(mem);
  return child;
}

// ---- Enabling on an agent -------------------------------------------------------------

namespace {

// Records sub-agent runs as background tasks: "running" adds a task, the
// final status settles it.
class TaskBridge {
 public:
  explicit TaskBridge(std::shared_ptr<TaskStore> store) : store_(std::move(store)) {}

  // Called from run threads, hence the mutex. Example: "running" for name a adds one task, and a
  // second "running" for a adds none. "completed" for a then settles that task with the report and
  // forgets a. A final status for a name never seen running is ignored.
  void operator()(const SubagentResult& r) {
    if (!store_) return;
    std::lock_guard lock(mu_);
    if (r.Status == kSubagentRunning) {
      if (ids_.count(r.Name) == 0) ids_[r.Name] = store_->Add("subagent", r.Name).ID;
      return;
    }
    auto it = ids_.find(r.Name);
    if (it == ids_.end()) return;
    (void)store_->Update(it->second, [&r](Task& t) {
      // Cancelled and completed map to their task states; any other final status, failed included,
      // marks the task failed with the error.
      if (r.Status == kSubagentCancelled) {
        t.State = kTaskCancelled;
        t.Error = r.Error;
      } else if (r.Status == kSubagentCompleted) {
        t.State = kTaskCompleted;
        t.Result = r.Report;
      } else {
        t.State = kTaskFailed;
        t.Error = r.Error;
      }
    });
    ids_.erase(it);
  }

 private:
  std::shared_ptr<TaskStore> store_;
  std::mutex mu_;
  // Run name to task id, held from the running status until the final one.
  std::map<std::string, std::string> ids_;
};

}  // namespace

std::shared_ptr<SubagentRunner> EnableSubagents(const std::shared_ptr<Agent>& agent, int maxConcurrent,
                                                SubagentStatusCallback onStatus) {
  // A null agent gets no runner and no tool.
  if (!agent) return nullptr;
  auto bridge = std::make_shared<TaskBridge>(agent->Tasks());
  SubagentStatusCallback chain = [bridge, onStatus](const SubagentResult& r) {
    // Each link is shielded, so a failing one does not silence the next.
    publish([&](const SubagentResult& x) { (*bridge)(x); }, r);
    publish(onStatus, r);
  };
  // The runner holds the agent only weakly, so it does not keep its parent alive.
  auto runner = std::make_shared<SubagentRunner>(agent, maxConcurrent, std::move(chain));
  agent->SetSubagentRunner(runner);
  // The tool reaches the runner through its Spawner interface.
  agent->Tools()->Register(MakeSpawnSubagentTool(runner));
  return runner;
}

}  // namespace quorrin::agent
