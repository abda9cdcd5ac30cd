// The `task` tool and its backend on the agent's task store.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/tasks.hpp"
#include "tools/registry.hpp"
#include "tools/args.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Implements the `task` tool, which lets the model list, inspect, cancel and clear background
// tasks. StoreBackend adapts a shared TaskStore to the TaskBackend interface and turns tasks into
// plain text. MakeTaskTool parses the JSON input into TaskArgs and normalises the action. It then
// sends each action to one backend method and wraps the answer or error in a ToolResult.
// EnableTaskTool connects the agent's own store to its tool registry.
struct TaskArgs {
  std::string action;
  std::string id;
};
QUORRIN_ARGS(TaskArgs, action, id)

const Error ErrNoSuchTask = Error::sentinel("no such task");

class StoreBackend : public TaskBackend {
 public:
  // Shares ownership of the store, so the store stays alive as long as the tool's closure holds
  // this backend.
  explicit StoreBackend(std::shared_ptr<TaskStore> store) : store_(std::move(store)) {}

  std::string List(bool activeOnly) override {
    // Both store calls return copies sorted newest first; with no tasks FormatTasks gives "no
    // tasks".
    return FormatTasks(activeOnly ? store_->Active() : store_->List());
  }

  Result<std::string> Get(const std::string& id) override {
    auto t = store_->Get(id);
    // A missing id maps to the sentinel, so callers can match it instead of parsing text.
    if (!t) return fail(ErrNoSuchTask);
    std::string out = fmt::format("id: {}\nkind: {}\nstate: {}\nlabel: {}\n", t->ID, t->Kind, t->State, t->Label);
    // Result and error sections appear only when non-empty. The trailing newlines are stripped
    // afterwards, so the text never ends in a blank line.
    if (!t->Result.empty()) out += fmt::format("\nresult:\n{}\n", t->Result);
    if (!t->Error.empty()) out += fmt::format("\nerror: {}\n", t->Error);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  Status Cancel(const std::string& id) override {
    // Checking first makes an unknown id report the same sentinel as Get instead of the store's
    // "no task <id>".
    if (!store_->Get(id)) return fail(ErrNoSuchTask);
    // The check and the change happen under one lock inside Update, so a
    // sub-agent finishing at the same moment is never overwritten.
    auto st = store_->Update(id, [](Task& t) {
      // A task already completed, failed or cancelled is left as it is. The call still returns
      // success.
      if (TaskUnfinished(t.State)) {
        t.State = kTaskCancelled;
        t.Error = "cancelled by request";
      }
    });
    // Reached if the task was cleared between the check above and the update.
    if (!st) return fail(ErrNoSuchTask);
    return {};
  }

  void ClearFinished() override { store_->ClearFinished(); }

 private:
  std::shared_ptr<TaskStore> store_;
};

}  // namespace

std::shared_ptr<TaskBackend> NewStoreTaskBackend(std::shared_ptr<TaskStore> store) {
  // A null backend makes MakeTaskTool answer every call with an error instead of crashing.
  if (!store) return nullptr;
  return std::make_shared<StoreBackend>(std::move(store));
}

tools::Tool MakeTaskTool(std::shared_ptr<TaskBackend> backend) {
  tools::Tool t;
  t.Name = "task";
  t.Description =
      "Inspect or manage background tasks. Input is JSON: {\"action\":\"list|get|cancel|clear\",\"id\":\"...\"}. "
      "Use list to see what is running or recently finished, get for one task's result, cancel to stop a running "
      "one. Background tasks keep running between turns.";
  // Only "action" is required; "id" is checked per action inside Run.
  t.Schema = tools::ObjectSchema(
      {
          {"action", "string", "One of list, get, cancel, clear.",
           Json{{"enum", Json::array({"list", "get", "cancel", "clear"})}}},
          {"id", "string", "The task id, for get or cancel."},
      },
      {"action"});
  // The backend is captured by value, so each copy of the tool keeps it alive.
  t.Run = [backend](const ContextPtr&, const std::string& raw) -> tools::ToolResult {
    if (!backend) return tools::ToolResult::err("background tasks are not available in this build");
    auto args = tools::Args<TaskArgs>(raw);
    // Any parse failure, not only a bad action, gets this one message.
    if (!args) return tools::ToolResult::err("action must be one of list, get, cancel, clear");
    // The action is matched after trimming and lowering case: " List " becomes "list". The id is
    // trimmed but keeps its case.
    std::string action = to_lower(trim(args.value.action));
    std::string id = trim(args.value.id);
    // A missing or empty action defaults to listing every task.
    if (action.empty() || action == "list") return tools::ToolResult::ok(backend->List(false));
    // Accepted in addition to the four schema values; lists only pending and running tasks.
    if (action == "active") return tools::ToolResult::ok(backend->List(true));
    if (action == "get") {
      if (id.empty()) return tools::ToolResult::err("get needs a task id");
      auto text = backend->Get(id);
      if (!text) return tools::ToolResult::err(text.error());
      return tools::ToolResult::ok(*text);
    }
    if (action == "cancel") {
      if (id.empty()) return tools::ToolResult::err("cancel needs a task id");
      auto st = backend->Cancel(id);
      if (!st) return tools::ToolResult::err(st.error());
      return tools::ToolResult::ok(fmt::format("task {} cancelled", id));
    }
    if (action == "clear") {
      backend->ClearFinished();
      return tools::ToolResult::ok("finished tasks cleared");
    }
    // Quotes the action as the model wrote it, before trimming and lowering.
    return tools::ToolResult::err(
        fmt::format("unknown action {}; use list, get, cancel or clear", quote(args.value.action)));
  };
  return t;
}

// If the agent has no store, NewStoreTaskBackend gives null and the registered tool only reports
// errors.
void EnableTaskTool(Agent& agent) { agent.Tools()->Register(MakeTaskTool(NewStoreTaskBackend(agent.Tasks()))); }

}  // namespace quorrin::agent
