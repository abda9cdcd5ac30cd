/*
 * Keeps background tasks in a map keyed by ID, guarded by one mutex, and mirrors the whole set to
 * a JSON file. Load fills memory from the file. Add, Update, ClearFinished and Reset change memory
 * and then call save_locked, which writes every task, newest first, capped at maxKept. The helpers
 * ending in _locked expect mu_ to be held already, so public methods take the lock once and call
 * them. Get, List and Active hand out copies, so callers never touch the map directly.
 */
#include "agent/tasks.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace quorrin::agent {

// Only these two states count as unfinished; any other string, unknown ones included, counts as
// finished.
bool TaskUnfinished(const TaskState& state) { return state == kTaskPending || state == kTaskRunning; }

void to_json(Json& j, const Task& t) {
  j = Json::object();
  j["id"] = t.ID;
  j["kind"] = t.Kind;
  j["label"] = t.Label;
  j["state"] = t.State;
  if (!t.Result.empty()) j["result"] = t.Result;
  if (!t.Error.empty()) j["error"] = t.Error;
  // Timestamps are written as RFC 3339 text with nanoseconds, which read_time parses back.
  j["created"] = rfc3339_nano(t.Created);
  j["updated"] = rfc3339_nano(t.Updated);
}

namespace {

bool read_time(const Json& j, const char* key, SystemTime& out) {
  std::string text;
  if (!json_read_string(j, key, text)) return false;
  // An empty timestamp is accepted and leaves `out` at its default value.
  if (text.empty()) return true;
  auto t = parse_rfc3339(text);
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace

bool task_from_json(const Json& j, Task& out) {
  if (!j.is_object()) return false;
  Task t;
  bool ok = json_read_string(j, "id", t.ID) && json_read_string(j, "kind", t.Kind) &&
            json_read_string(j, "label", t.Label) && json_read_string(j, "state", t.State) &&
            json_read_string(j, "result", t.Result) && json_read_string(j, "error", t.Error) &&
            read_time(j, "created", t.Created) && read_time(j, "updated", t.Updated);
  // `out` is only assigned after every field reads correctly, so a failed parse leaves it
  // untouched.
  if (!ok) return false;
  out = std::move(t);
  return true;
}

TaskStore::TaskStore(std::string path, int maxKept) : path_(std::move(path)), maxKept_(maxKept) {}

std::string TaskStore::DefaultTaskPath() {
  std::string dir = paths::config_dir();
  // A relative config dir means no home directory was found.
  if (!paths::is_abs(dir)) {
    // No home to anchor the configuration folder: never write next to
    // whatever the working directory happens to be.
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    // Falls back to "/tmp" when the system temp directory cannot be found or is empty.
    dir = paths::join(ec || tmp.empty() ? "/tmp" : tmp, "MirelkoVovazide");
  }
  return paths::join(dir, "tasks.json");
}

void TaskStore::SetClockForTest(std::function<SystemTime()> now) {
  std::lock_guard lock(mu_);
  clock_ = std::move(now);
}

// With no test clock set, uses the system wall clock.
SystemTime TaskStore::now_locked() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

void TaskStore::Load() {
  std::lock_guard lock(mu_);
  // Memory is cleared before reading, so any failure below leaves an empty store.
  items_.clear();
  if (path_.empty()) return;
  auto data = read_file(path_);
  if (!data) return;
  auto parsed = parse_json(*data);
  if (!parsed || !parsed->is_array()) return;
  std::map<std::string, Task> loaded;
  for (const auto& item : *parsed) {
    Task t;
    // One damaged entry makes the whole file unusable, like any other
    // damage: start empty rather than guess.
    if (!task_from_json(item, t)) return;
    // Entries with an empty ID are dropped; for a repeated ID the later entry wins.
    if (!t.ID.empty()) loaded[t.ID] = std::move(t);
  }
  items_ = std::move(loaded);
}

std::vector<Task> TaskStore::sorted_locked() const {
  std::vector<Task> out;
  out.reserve(items_.size());
  for (const auto& [id, t] : items_) out.push_back(t);
  // Newest Created first. The sort is stable over map order, so equal times keep ascending ID
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Task& a, const Task& b) { return a.Created > b.Created; });
  return out;
}

void TaskStore::save_locked() const {
  if (path_.empty()) return;
  auto all = sorted_locked();
  // A negative maxKept means no cap. The cap only trims what is written, so the oldest tasks stay
  // in memory until the next Load.
  if (maxKept_ >= 0 && all.size() > static_cast<size_t>(maxKept_)) all.resize(static_cast<size_t>(maxKept_));
  Json arr = Json::array();
  for (const auto& t : all) arr.push_back(t);
  // Directory and write failures are silently ignored, so memory stays as it is.
  if (!make_dirs(paths::dir(path_), 0700)) return;
  AtomicWriteOptions opts;
  // The file is rewritten atomically with owner-only permissions.
  opts.force_mode = 0600;
  (void)write_file_atomic(path_, dump_json(arr, 2), opts);
}

Task TaskStore::Add(const std::string& kind, const std::string& label) {
  std::lock_guard lock(mu_);
  SystemTime now = now_locked();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::string base = fmt::format("task_{}", ns);
  std::string id = base;
  // Two tasks created on the same clock tick get suffixes. With a fixed clock at 1000 ns the IDs
  // are task_1000, then task_1000_1, then task_1000_2.
  for (int n = 1; items_.count(id) > 0; ++n) id = fmt::format("{}_{}", base, n);
  Task t;
  t.ID = id;
  t.Kind = kind;
  t.Label = label;
  t.State = kTaskPending;
  t.Created = now;
  t.Updated = now;
  items_[id] = t;
  save_locked();
  return t;
}

Status TaskStore::Update(const std::string& id, const std::function<void(Task&)>& change) {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return fail(fmt::format("no task {}", id));
  // A null `change` still stamps Updated and saves.
  if (change) change(it->second);
  it->second.ID = id;  // the map key stays the identity
  it->second.Updated = now_locked();
  save_locked();
  return {};
}

std::optional<Task> TaskStore::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<Task> TaskStore::List() const {
  std::lock_guard lock(mu_);
  return sorted_locked();
}

std::vector<Task> TaskStore::Active() const {
  // List takes the lock itself, so the filtering below runs on a copy without holding it.
  auto all = List();
  std::vector<Task> out;
  for (auto& t : all) {
    if (TaskUnfinished(t.State)) out.push_back(std::move(t));
  }
  return out;
}

void TaskStore::ClearFinished() {
  std::lock_guard lock(mu_);
  // Erasing gives back the next iterator, so the loop only advances on entries it keeps.
  for (auto it = items_.begin(); it != items_.end();) {
    if (!TaskUnfinished(it->second.State)) {
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  // Saves even when nothing was erased.
  save_locked();
}

void TaskStore::Reset() {
  std::lock_guard lock(mu_);
  SystemTime now = now_locked();
  bool changed = false;
  for (auto& [id, t] : items_) {
    if (TaskUnfinished(t.State)) {
      t.State = kTaskFailed;
      t.Error = "interrupted by a restart";
      t.Updated = now;
      changed = true;
    }
  }
  // Every agent starts with a reset: the file (and its fsync) is left alone
  // when there was nothing to change.
  if (changed) save_locked();
}

std::shared_ptr<TaskStore> OpenTaskStore(const std::string& path, int maxKept) {
  auto store = std::make_shared<TaskStore>(path, maxKept);
  store->Load();
  return store;
}

std::string FormatTasks(const std::vector<Task>& tasks) {
  // Example line: "task_1000 [failed] fetch — interrupted by a restart".
  if (tasks.empty()) return "no tasks";
  std::string out;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Task& t = tasks[i];
    if (i > 0) out += "\n";
    out += fmt::format("{} [{}] {}", t.ID, t.State, t.Label);
    if (!t.Error.empty()) out += fmt::format(" — {}", t.Error);
  }
  return out;
}

}  // namespace quorrin::agent
