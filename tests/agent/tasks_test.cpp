/*
 * Tests the task store that records background tasks, and the task tool that exposes that store to
 * the model. TaskStore takes a file path (empty means memory only) and a cap on kept tasks. Add
 * assigns time-based ids and the pending state, Update edits a record through a callback, and
 * Reset fails any unfinished work. Changes are written to a JSON array ordered newest first. A
 * test clock injected with SetClockForTest makes ids and ordering predictable. The tool tests feed
 * raw JSON argument strings to MakeTaskTool over a store-backed backend and compare the exact
 * output and error text.
 */
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent/config_home.hpp"
#include "support/platform_only.hpp"
#include "agent/tasks.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace quorrin::agent {
namespace {

using quorrin::test::TempDir;
using namespace std::chrono_literals;

// duration_cast truncates toward zero when the system clock's period is coarser than a nanosecond.
SystemTime at_ns(int64_t ns) { return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(ns))); }

// A clock that advances one microsecond per call, so creation order is
// also time order.
std::function<SystemTime()> ticking_clock(int64_t start_ns) {
  // The counter lives behind a shared pointer, so every copy of the returned lambda advances one
  // running value. The first call returns start_ns + 1000.
  auto n = std::make_shared<int64_t>(start_ns);
  return [n] {
    *n += 1000;
    return at_ns(*n);
  };
}

// Returns the permission bits, or 0 when stat fails, so a missing path fails the mode checks
// instead of crashing.
unsigned mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// With a frozen clock, tasks created in the same nanosecond get _1 and _2 suffixes, while the
// first one keeps the bare time-based id.
TEST(TaskStore, SameNanosecondGetsSuffixedIds) {
  TaskStore store("", kDefaultMaxKeptTasks);
  store.SetClockForTest([] { return at_ns(1700000000123456789); });
  Task a = store.Add("subagent", "a");
  Task b = store.Add("subagent", "b");
  Task c = store.Add("subagent", "c");
  EXPECT_EQ(a.ID, "task_1700000000123456789");
  EXPECT_EQ(b.ID, "task_1700000000123456789_1");
  EXPECT_EQ(c.ID, "task_1700000000123456789_2");
  EXPECT_EQ(a.State, kTaskPending);
  // A new task starts with Updated equal to Created.
  EXPECT_EQ(a.Created, a.Updated);
}

TEST(TaskStore, FileKeepsNewestAndSurvivesReopen) {
  TempDir dir;
  std::string path = dir.path() + "/cfg/MirelkoVovazide/tasks.json";
  {
    TaskStore store(path, 200);
    store.SetClockForTest(ticking_clock(1'000'000'000));
    // 250 tasks under a cap of 200, each one microsecond apart, so t249 is the newest.
    for (int i = 0; i < 250; ++i) store.Add("subagent", "t" + std::to_string(i));
    // The cap applies only to what is written to disk; the in-memory list still holds all 250
    // tasks.
    EXPECT_EQ(store.List().size(), 250u);  // memory keeps everything
    EXPECT_EQ(store.List().front().Label, "t249");
  }

  auto raw = read_file(path);
  ASSERT_TRUE(raw);
  auto j = parse_json(*raw);
  ASSERT_TRUE(j && j->is_array());
  // The file holds 200 records, newest first, from t249 down to t50; t0 through t49 are dropped.
  ASSERT_EQ(j->size(), 200u);
  EXPECT_EQ((*j)[0]["label"], "t249");
  EXPECT_EQ((*j)[199]["label"], "t50");
  // Two-space indentation and the record's key order.
  EXPECT_NE(raw->find("[\n  {\n    \"id\": \"task_"), std::string::npos);
  std::vector<std::string> keys;
  for (auto it = (*j)[0].begin(); it != (*j)[0].end(); ++it) keys.push_back(it.key());
  // A pending task's record is written with no result or error key.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "label", "state", "created", "updated"}));

  // Reopening reads the file back, so only the 200 written tasks return.
  auto reopened = OpenTaskStore(path, 200);
  auto all = reopened->List();
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().Label, "t249");
  EXPECT_EQ(all.back().Label, "t50");

  // The mode checks after this line apply only where POSIX mode bits exist.
  QUORRIN_POSIX_ONLY("Windows keeps no mode bits; the file inherits the profile folder's access list");
  // Missing parent directories are created owner-only (0700), and the file is owner read-write
  // (0600).
  EXPECT_EQ(mode_of(dir.path() + "/cfg/MirelkoVovazide"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(TaskStore, ResetFailsUnfinishedTasksOnly) {
  TempDir dir;
  std::string path = dir.file("tasks.json");
  std::string done_id, pending_id, running_id;
  {
    TaskStore store(path, 200);
    store.SetClockForTest(ticking_clock(5'000'000'000));
    done_id = store.Add("subagent", "done").ID;
    pending_id = store.Add("subagent", "pending").ID;
    running_id = store.Add("subagent", "running").ID;
    ASSERT_TRUE(store.Update(done_id, [](Task& t) {
      t.State = kTaskCompleted;
      t.Result = "all good";
    }));
    ASSERT_TRUE(store.Update(running_id, [](Task& t) { t.State = kTaskRunning; }));
  }
  // A fresh store loaded from the file stands in for a restart, so Reset acts only on what was
  // loaded.
  auto store = OpenTaskStore(path);
  store->Reset();
  // Checks both the store that ran Reset and a new store opened from disk, which proves that Reset
  // also rewrote the file.
  for (const auto& s : {OpenTaskStore(path), store}) {  // in memory and on disk
    auto pending = s->Get(pending_id);
    auto running = s->Get(running_id);
    auto done = s->Get(done_id);
    ASSERT_TRUE(pending && running && done);
    EXPECT_EQ(pending->State, kTaskFailed);
    // Reset gives each unfinished task a fixed error text. The completed task keeps its result and
    // its empty error.
    EXPECT_EQ(pending->Error, "interrupted by a restart");
    EXPECT_EQ(running->State, kTaskFailed);
    EXPECT_EQ(done->State, kTaskCompleted);
    EXPECT_EQ(done->Error, "");
    EXPECT_EQ(done->Result, "all good");
  }
  // After Reset, no task is pending or running.
  EXPECT_TRUE(store->Active().empty());
}

TEST(TaskStore, ResetWithNothingUnfinishedLeavesTheFileAlone) {
  TempDir dir;
  // As another writer left it: compact, not as this store would write it.
  const std::string text =
      R"([{"id":"t1","kind":"subagent","label":"done","state":"completed","result":"ok","error":"",)"
      R"("created":"2024-01-02T03:04:05Z","updated":"2024-01-02T03:04:05Z"}])";
  const std::string path = dir.write("tasks.json", text);
  auto store = OpenTaskStore(path);
  ASSERT_EQ(store->List().size(), 1u);
  store->Reset();
  // The file is still byte-for-byte equal, so a Reset with nothing to change does not rewrite it
  // in this store's indented layout.
  EXPECT_EQ(test::read_text(path), text);

  const std::string missing = dir.file("none/tasks.json");
  // For a missing file, Reset creates neither the file nor its directory.
  OpenTaskStore(missing)->Reset();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(TaskStore, DamagedOrMissingFileStartsEmpty) {
  TempDir dir;
  // An empty body, non-JSON text, a bare object instead of an array, a non-string state, and an
  // unparseable created time each make the whole file load as empty.
  const std::vector<std::string> bodies = {
      "", "not json", "{\"id\":\"x\"}", "[{\"id\":\"a\",\"state\":7}]", "[{\"id\":\"a\",\"created\":\"yesterday\"}]",
  };
  for (const auto& body : bodies) {
    std::string path = dir.file("tasks.json");
    ASSERT_TRUE(write_file_atomic(path, body));
    auto store = OpenTaskStore(path);
    EXPECT_TRUE(store->List().empty()) << body;
    // The store still works and rewrites the file.
    store->Add("subagent", "fresh");
    // A new store reading the file sees only the fresh task, so the damaged content was replaced.
    EXPECT_EQ(OpenTaskStore(path)->List().size(), 1u) << body;
  }
  EXPECT_TRUE(OpenTaskStore(dir.file("missing.json"))->List().empty());

  // Entries without an id are skipped, the rest load.
  ASSERT_TRUE(write_file_atomic(dir.file("tasks.json"),
                                R"([{"id":"","label":"x"},{"id":"task_1","kind":"subagent","label":"y","state":"completed"}])"));
  // The entry with an empty id is dropped. The other entry loads even though it has no created or
  // updated field.
  auto store = OpenTaskStore(dir.file("tasks.json"));
  ASSERT_EQ(store->List().size(), 1u);
  EXPECT_EQ(store->List()[0].Label, "y");
}

TEST(TaskStore, UpdateUnknownIdAndClearFinished) {
  TaskStore store("", 200);
  store.SetClockForTest(ticking_clock(0));
  auto st = store.Update("task_nope", [](Task&) {});
  ASSERT_FALSE(st);
  // Update on an unknown id returns an error whose text names the id.
  EXPECT_EQ(st.error().text(), "no task task_nope");

  Task a = store.Add("subagent", "a");
  Task b = store.Add("subagent", "b");
  Task c = store.Add("subagent", "c");
  ASSERT_TRUE(store.Update(a.ID, [](Task& t) { t.State = kTaskFailed; }));
  ASSERT_TRUE(store.Update(b.ID, [](Task& t) { t.State = kTaskCancelled; }));
  // Both failed and cancelled count as finished; only the pending task c is left.
  store.ClearFinished();
  auto left = store.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, c.ID);
}

// An empty list gives "no tasks". Each task prints as "id [state] label", with " — error" added
// only when the error is non-empty. Input order is kept, and b's result does not appear.
TEST(TaskStore, FormatTasks) {
  EXPECT_EQ(FormatTasks({}), "no tasks");
  Task a{"task_2", "subagent", "writer", "failed", "", "boom", {}, {}};
  Task b{"task_1", "subagent", "reader", "completed", "report", "", {}, {}};
  EXPECT_EQ(FormatTasks({a, b}), "task_2 [failed] writer — boom\ntask_1 [completed] reader");
}

// Four threads each add, update and list ten tasks on one file-backed store. All 40 tasks must
// survive both in memory and on disk, so concurrent Add and Update calls must not lose each
// other's records or file writes.
TEST(TaskStore, ConcurrentWritersKeepEveryTask) {
  TempDir dir;
  auto store = OpenTaskStore(dir.file("tasks.json"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        Task task = store->Add("subagent", "w" + std::to_string(t));
        (void)store->Update(task.ID, [](Task& x) { x.State = kTaskCompleted; });
        (void)store->List();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->List().size(), 40u);
  EXPECT_EQ(OpenTaskStore(dir.file("tasks.json"))->List().size(), 40u);
}

// ---- The task tool ---------------------------------------------------------

class TaskToolTest : public ::testing::Test {
 protected:
  // Uses a memory-only store with a ticking clock, wrapped in a backend and handed to the tool.
  // Tests reach the records directly through store.
  void SetUp() override {
    store = std::make_shared<TaskStore>("", 200);
    store->SetClockForTest(ticking_clock(42'000'000'000));
    tool = MakeTaskTool(NewStoreTaskBackend(store));
  }
  // Passes raw argument text, exactly as the model would send it.
  tools::ToolResult run(const std::string& args) { return tool.Run(Context::background(), args); }

  std::shared_ptr<TaskStore> store;
  tools::Tool tool;
};

TEST_F(TaskToolTest, Schema) {
  EXPECT_EQ(tool.Name, "task");
  // Compared as serialized text, so key order inside the schema matters as well as content.
  EXPECT_EQ(dump_json(tool.Schema),
            R"({"type":"object","properties":{"action":{"type":"string","description":"One of list, get, cancel, clear.","enum":["list","get","cancel","clear"]},"id":{"type":"string","description":"The task id, for get or cancel."}},"required":["action"]})");
}

TEST_F(TaskToolTest, Actions) {
  Task older = store->Add("subagent", "older");
  Task done = store->Add("subagent", "done");
  ASSERT_TRUE(store->Update(done.ID, [](Task& t) {
    t.State = kTaskCompleted;
    t.Result = "the report\n\n";
    t.Error = "late warning";
  }));
  // The list runs newest first. The completed task shows its error but not its result.
  std::string list = done.ID + " [completed] done — late warning\n" + older.ID + " [pending] older";

  struct Case {
    std::string args;
    std::string output;
    std::string error;
  };
  // Action matching ignores case and surrounding spaces, and an empty or missing action means
  // list. "active" lists only unfinished tasks. get prints the result verbatim after a blank line,
  // trailing newlines included, followed by the error. Missing, blank or unknown ids fail, and a
  // non-string action or empty input gets the same error as an invalid action.
  const std::vector<Case> cases = {
      {R"({"action":"list"})", list, ""},
      {R"({"action":"LIST"})", list, ""},
      {R"({"action":""})", list, ""},
      {R"({})", list, ""},
      {R"({"action":" Active "})", older.ID + " [pending] older", ""},
      {R"({"action":"get","id":")" + done.ID + R"("})",
       "id: " + done.ID + "\nkind: subagent\nstate: completed\nlabel: done\n\nresult:\nthe report\n\n\n\nerror: late warning",
       ""},
      {R"({"action":"get","id":")" + older.ID + R"("})",
       "id: " + older.ID + "\nkind: subagent\nstate: pending\nlabel: older", ""},
      {R"({"action":"get"})", "", "get needs a task id"},
      {R"({"action":"get","id":"task_0"})", "", "no such task"},
      {R"({"action":"cancel","id":"  "})", "", "cancel needs a task id"},
      {R"({"action":"cancel","id":"task_0"})", "", "no such task"},
      {R"({"action":"delete"})", "", "unknown action \"delete\"; use list, get, cancel or clear"},
      {R"({"action":5})", "", "action must be one of list, get, cancel, clear"},
      {"", "", "action must be one of list, get, cancel, clear"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.output, c.output) << c.args;
    // A missing error is compared as the empty string.
    EXPECT_EQ(r.error ? r.error->text() : "", c.error) << c.args;
  }
}

TEST_F(TaskToolTest, CancelChangesOnlyUnfinishedRecords) {
  Task pending = store->Add("subagent", "p");
  Task done = store->Add("subagent", "d");
  ASSERT_TRUE(store->Update(done.ID, [](Task& t) { t.State = kTaskCompleted; }));

  // Cancelling an already finished task still reports success, but its state and error stay as
  // they were.
  auto r = run(R"({"action":"cancel","id":")" + done.ID + "\"}");
  EXPECT_EQ(r.output, "task " + done.ID + " cancelled");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(store->Get(done.ID)->State, kTaskCompleted);
  EXPECT_EQ(store->Get(done.ID)->Error, "");

  r = run(R"({"action":"cancel","id":")" + pending.ID + "\"}");
  EXPECT_EQ(r.output, "task " + pending.ID + " cancelled");
  EXPECT_EQ(store->Get(pending.ID)->State, kTaskCancelled);
  // A pending task becomes cancelled and is given a fixed error text.
  EXPECT_EQ(store->Get(pending.ID)->Error, "cancelled by request");

  // Clear drops both the completed and the cancelled task, so the list is then empty.
  r = run(R"({"action":"clear"})");
  EXPECT_EQ(r.output, "finished tasks cleared");
  EXPECT_EQ(run(R"({"action":"list"})").output, "no tasks");
}

// Without a backend the tool still exists, but a list call fails with a fixed message.
TEST(TaskTool, WithoutBackend) {
  auto tool = MakeTaskTool(nullptr);
  auto r = tool.Run(Context::background(), R"({"action":"list"})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "background tasks are not available in this build");
}

}  // namespace
}  // namespace quorrin::agent
