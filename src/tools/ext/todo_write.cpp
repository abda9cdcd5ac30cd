#include <fmt/format.h>

#include "tools/args.hpp"
#include "tools/ext/ext_tools.hpp"
#include "tools/todo.hpp"

namespace quorrin::tools {
// In the record's namespace, where the argument decoder looks for it.
QUORRIN_ARGS(TodoItem, content, status)
}  // namespace quorrin::tools

namespace quorrin::tools::ext {

namespace {

struct TodoWriteArgs {
  std::vector<TodoItem> todos;
};
QUORRIN_ARGS(TodoWriteArgs, todos)

}  // namespace

Tool MakeTodoWriteTool(std::shared_ptr<TodoStore> todos) {
  Tool t;
  t.Name = "todo_write";
  t.Description =
      "Replace the whole task list. Input is JSON: {\"todos\":[{\"content\":\"...\",\"status\":\"pending|in_progress|completed\"}]}";
  // Per-item schema: content and status are both required, and status is limited to the three
  // listed values.
  Json item = {
      {"type", "object"},
      {"properties",
       {{"content", {{"type", "string"}, {"description", "What the task is."}}},
        {"status",
         {{"type", "string"},
          {"description", "One of pending, in_progress, completed."},
          {"enum", Json::array({"pending", "in_progress", "completed"})}}}}},
      {"required", Json::array({"content", "status"})},
  };
  t.Schema = ObjectSchema(
      {{"todos", "array", "The complete task list, replacing any previous one.", Json{{"items", item}}}}, {"todos"});
  t.Run = [todos](const ContextPtr&, const std::string& raw) {
    auto args = Args<TodoWriteArgs>(raw);
    // A decode failure keeps the decoder's error, wrapped with a prefix.
    if (!args) return ToolResult::err(Error::wrap("Error: invalid todo payload", *args.error));
    // A failed Replace returns before Counts. Counts is read afterwards so that it reflects the
    // new list.
    if (auto st = todos->Replace(args.value.todos); !st) return ToolResult::err(st.error());
    auto [pending, in_progress, completed] = todos->Counts();
    return ToolResult::ok(fmt::format("Updated todo list: {} pending, {} in progress, {} completed.", pending,
                                      in_progress, completed));
  };
  return t;
}

}  // namespace quorrin::tools::ext
