// The `spawn_subagent` tool.
#include "agent/subagent.hpp"
#include "tools/args.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Tool input fields; `mode` is free text here and is compared after trimming and lower-casing.
struct SpawnArgs {
  std::string objective;
  std::string name;
  std::string mode;
  bool read_only = false;
};
QUORRIN_ARGS(SpawnArgs, objective, name, mode, read_only)

}  // namespace

tools::Tool MakeSpawnSubagentTool(std::shared_ptr<Spawner> spawner) {
  tools::Tool t;
  t.Name = "spawn_subagent";
  t.Description =
      "Delegate a self-contained task to a sub-agent that runs with its own conversation and tools, then reports "
      "back. Use it for a large side task that would otherwise fill this conversation, or for parallel work. Input "
      "is JSON: {\"objective\":\"...\",\"name\":\"short-id\",\"mode\":\"sync|async\",\"read_only\":true}. mode sync "
      "waits and returns the report; mode async starts it and returns at once, with the report delivered later. "
      "read_only keeps the child from changing anything. The child does not see this conversation, so the "
      "objective must be self-contained.";
  // Only `objective` is required; the enum on `mode` is shown to the model, while Run itself
  // accepts other values.
  t.Schema = tools::ObjectSchema(
      {
          {"objective", "string", "The self-contained task for the sub-agent."},
          {"name", "string", "A short unique id for this sub-agent."},
          {"mode", "string", "sync waits for the report; async returns at once.",
           Json{{"enum", Json::array({"sync", "async"})}}},
          {"read_only", "boolean", "Keep the sub-agent from changing anything."},
      },
      {"objective"});
  t.Run = [spawner](const ContextPtr& ctx, const std::string& raw) -> tools::ToolResult {
    if (!spawner) return tools::ToolResult::err("sub-agents are not available in this build");
    auto args = tools::Args<SpawnArgs>(raw);
    // Input that cannot be parsed is an error, wrapped with the tool's name.
    if (!args) return tools::ToolResult::err(Error::wrap("spawn_subagent input", *args.error));
    std::string objective = trim(args.value.objective);
    if (objective.empty()) return tools::ToolResult::err("objective must be a non-empty string");
    std::string name = trim(args.value.name);
    // A blank name falls back to "subagent", so two unnamed calls share one name, and the runner
    // refuses the second while the first runs.
    if (name.empty()) name = "subagent";
    std::string mode = to_lower(trim(args.value.mode));
    // "async" and "background", in any case and with surrounding spaces (e.g. " Async "), start a
    // detached run. Any other value, an empty mode included, waits for the report.
    bool async = mode == "async" || mode == "background";
    auto out = async ? spawner->SpawnAsync(ctx, name, objective, args.value.read_only)
                     : spawner->SpawnSync(ctx, name, objective, args.value.read_only);
    // A sync run that failed or was cancelled arrives here as an error result carrying the
    // runner's message.
    if (!out) return tools::ToolResult::err(out.error());
    return tools::ToolResult::ok(*out);
  };
  return t;
}

}  // namespace quorrin::agent
