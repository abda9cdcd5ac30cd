/*
 * Exposes the memory store as the "memory" tool. MakeMemoryTool sets the tool's name, description
 * and JSON schema, and binds a Run closure that keeps the shared store and passes each raw
 * argument string to run_memory. run_memory decodes the JSON into MemoryInput, then trims and
 * lower-cases the action. It dispatches to the store's List, Remember, Clear or Forget and turns
 * each store result into an ok or err ToolResult. Besides the schema's four actions it accepts the
 * aliases read, save, remember, delete and remove, and an empty action lists.
 */
#include <fmt/format.h>

#include "memory/store.hpp"
#include "tools/args.hpp"
#include "tools/ext/ext_tools.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::ext {

namespace {

// Decoded arguments. Only action picks the branch: text and kind are read only by add, and id only
// by forget.
struct MemoryInput {
  std::string action;
  std::string text;
  std::string kind;
  std::string id;
};
// Names the fields the argument decoder fills from the JSON keys of the same names.
QUORRIN_ARGS(MemoryInput, action, text, kind, id)

constexpr const char* kMemoryDescription =
    "Keep a note that survives this conversation, or manage the notes you have. Input is JSON: "
    "{\"action\":\"add|list|forget|clear\",\"text\":\"...\",\"kind\":\"user|project\",\"id\":\"...\"}. Use action "
    "\"add\" with kind \"user\" for a preference or standing instruction, and kind \"project\" for something about "
    "this codebase. Write the note so it makes sense on its own later: state the fact, not the conversation. Use "
    "\"list\" to review what you know, \"forget\" with an id to remove one note. Notes are re-read at the start of "
    "every later turn, so keep them short and few.";

// A null store is reported before the arguments are parsed, so the tool still answers when no
// store was configured.
ToolResult run_memory(memory::Store* store, const std::string& raw) {
  if (store == nullptr) return ToolResult::err("memory is not available");
  auto args = Args<MemoryInput>(raw);
  if (!args) return ToolResult::err("action must be one of add, list, forget, clear");
  const MemoryInput& in = args.value;
  // Trimmed and lower-cased so that " Add " and "ADD" both match. The unknown-action reply still
  // quotes the untouched in.action.
  std::string action = to_lower(trim(in.action));

  // An empty action is treated as list, so a call with only {} still shows the notes.
  if (action.empty() || action == "list" || action == "read") {
    auto notes = store->List();
    if (notes.empty()) return ToolResult::ok("目前没有记忆。");
    std::string out = fmt::format("共 {} 条记忆：\n", notes.size());
    // Each note becomes one line of the form "- [kind] text (id)". The trailing newline of the
    // last one is stripped below.
    for (const auto& e : notes) out += fmt::format("- [{}] {} ({})\n", e.Kind, e.Text, e.ID);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return ToolResult::ok(out);
  }
  if (action == "add" || action == "save" || action == "remember") {
    // Only "project", compared case-insensitively after trimming, selects kProject. Anything else,
    // including empty or misspelt kinds, falls back to kUser.
    memory::Kind kind = iequals(trim(in.kind), "project") ? memory::kProject : memory::kUser;
    auto e = store->Remember(kind, in.text);
    if (!e) return ToolResult::err(e.error());
    return ToolResult::ok(fmt::format("已记住（{}，id={}）：{}", e->Kind, e->ID, e->Text));
  }
  if (action == "clear") {
    auto st = store->Clear();
    if (!st) return ToolResult::err(st.error());
    return ToolResult::ok("已清空全部记忆。");
  }
  if (action == "delete" || action == "forget" || action == "remove") {
    std::string id = trim(in.id);
    // The trimmed id must be non-empty; this is checked before the store is touched.
    if (id.empty()) return ToolResult::err("forget 需要 id");
    auto st = store->Forget(id);
    if (!st) return ToolResult::err(st.error());
    return ToolResult::ok("已删除记忆 " + id);
  }
  return ToolResult::err(fmt::format("未知的 action {}，可用：add, list, forget, clear", quote(in.action)));
}

}  // namespace

Tool MakeMemoryTool(std::shared_ptr<memory::Store> store) {
  Tool t;
  t.Name = "memory";
  t.Description = kMemoryDescription;
  t.Schema = ObjectSchema(
      {
          {"action", "string", "One of add, list, forget, clear.", Json{{"enum", {"add", "list", "forget", "clear"}}}},
          {"text", "string", "The note to keep, when action is add."},
          {"kind", "string", "user or project, when action is add.", Json{{"enum", {"user", "project"}}}},
          {"id", "string", "The note id, when action is forget."},
      },
      {"action"});
  // The closure owns a shared_ptr to the store, keeping it alive as long as the tool. The context
  // argument is ignored.
  t.Run = [store](const ContextPtr&, const std::string& raw) { return run_memory(store.get(), raw); };
  return t;
}

}  // namespace quorrin::tools::ext
