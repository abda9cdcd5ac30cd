// The background task store and the `task` tool.
//
// Work that outlives one tool call (asynchronous sub-agents) is recorded as
// a task in a small JSON file in the configuration folder, so the model can
// list, inspect, cancel and clear it in later turns. Every agent opens the
// store when it is created and marks what a previous run left unfinished as
// failed. All operations serialise on the store's mutex, file write
// included; readers get copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace quorrin::agent {

using TaskState = std::string;
inline constexpr const char* kTaskPending = "pending";
inline constexpr const char* kTaskRunning = "running";
inline constexpr const char* kTaskCompleted = "completed";
inline constexpr const char* kTaskFailed = "failed";
inline constexpr const char* kTaskCancelled = "cancelled";

// "pending" and "running"; everything else counts as finished.
bool TaskUnfinished(const TaskState& state);

struct Task {
  std::string ID;
  std::string Kind;
  std::string Label;
  TaskState State;
  std::string Result;
  std::string Error;
  SystemTime Created{};
  SystemTime Updated{};
};
void to_json(Json& j, const Task& t);
// False when `j` is not a task object (missing or mistyped members).
bool task_from_json(const Json& j, Task& out);

// The number of tasks each agent's store keeps in the file.
inline constexpr int kDefaultMaxKeptTasks = 200;

class TaskStore {
 public:
  // `path` empty keeps the store in memory only. Nothing is read here; see
  // Load (or OpenTaskStore).
  TaskStore(std::string path, int maxKept);

  // The configuration folder's "tasks.json".
  static std::string DefaultTaskPath();

  // Replaces the contents with the file's tasks; a missing or damaged file
  // gives an empty store without complaint.
  void Load();

  // A new "pending" task, saved at once.
  Task Add(const std::string& kind, const std::string& label);
  // Applies `change`, stamps Updated and saves. "no task <id>" when absent.
  // Save failures are not reported: memory stays authoritative.
  Status Update(const std::string& id, const std::function<void(Task&)>& change);
  std::optional<Task> Get(const std::string& id) const;
  // Newest first by Created.
  std::vector<Task> List() const;
  std::vector<Task> Active() const;
  void ClearFinished();
  // Unfinished tasks become "failed" with "interrupted by a restart"; the
  // file is written only when a task changed.
  void Reset();

  const std::string& Path() const { return path_; }
  int MaxKept() const { return maxKept_; }

  // Test hook: the clock used for IDs and timestamps.
  void SetClockForTest(std::function<SystemTime()> now);

 private:
  std::vector<Task> sorted_locked() const;
  void save_locked() const;
  SystemTime now_locked() const;

  mutable std::mutex mu_;
  std::string path_;
  std::map<std::string, Task> items_;
  int maxKept_;
  std::function<SystemTime()> clock_;
};

// A store on `path` with `maxKept`, loaded from its file.
std::shared_ptr<TaskStore> OpenTaskStore(const std::string& path, int maxKept = kDefaultMaxKeptTasks);

// "no tasks", or one line per task: "<id> [<state>] <label>" plus
// " — <error>" when there is one.
std::string FormatTasks(const std::vector<Task>& tasks);

// What the `task` tool needs; implemented on a TaskStore by
// NewStoreTaskBackend.
class TaskBackend {
 public:
  virtual ~TaskBackend() = default;
  virtual std::string List(bool activeOnly) = 0;
  // Errors: "no such task".
  virtual Result<std::string> Get(const std::string& id) = 0;
  virtual Status Cancel(const std::string& id) = 0;
  virtual void ClearFinished() = 0;
};

std::shared_ptr<TaskBackend> NewStoreTaskBackend(std::shared_ptr<TaskStore> store);

// The `task` tool; a null backend answers every call with an error.
tools::Tool MakeTaskTool(std::shared_ptr<TaskBackend> backend);

class Agent;
// Registers the `task` tool on the agent, backed by the agent's store.
void EnableTaskTool(Agent& agent);

}  // namespace quorrin::agent
