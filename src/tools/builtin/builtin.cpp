/*
 * Registers the built-in tools on a Registry, giving each factory the registry's policy and, for
 * the file tools, the shared observations and change log, so reads and edits work from the same
 * records.
 */
#include "tools/builtin/builtin.hpp"

#include "tools/ext/ext_tools.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/registry.hpp"
#include "tools/search/search_tools.hpp"
#include "tools/shell/shell_tools.hpp"
#include "tools/web/web_tools.hpp"

namespace quorrin::tools::builtin {

void RegisterAll(Registry& registry) {
  auto p = registry.GetPolicy();
  auto obs = registry.SharedObservations();
  auto log = registry.ChangesLog();
  registry.Register(files::MakeReadTool(p, obs));
  registry.Register(files::MakeWriteTool(p, obs, log));
  registry.Register(files::MakeEditTool(p, obs, log));
  registry.Register(files::MakeMultiEditTool(p, obs, log));
  registry.Register(files::MakeApplyPatchTool(p, obs, log));
  registry.Register(search::MakeLsTool(p));
  registry.Register(search::MakeGlobTool(p));
  registry.Register(search::MakeGrepTool(p));
  registry.Register(search::MakeFindSymbolTool(p));
  registry.Register(search::MakeFindReferencesTool(p));
  registry.Register(shell::MakeShellTool(p));
  registry.Register(shell::MakeRunTestsTool(p));
  registry.Register(ext::MakeSystemInfoTool(p));
  registry.Register(ext::MakeTodoWriteTool(registry.Todos()));
  registry.Register(web::MakeWebFetchTool());
  // The memory tool is registered only when the registry returns a memory store.
  if (auto mem = registry.Memory()) registry.Register(ext::MakeMemoryTool(mem));
  // The lambda captures the registry by reference and reads SkillsRoot on each call, so the
  // registry must outlive the skill tool.
  registry.Register(ext::MakeSkillTool([&registry] { return registry.SkillsRoot(); }, p));
}

}  // namespace quorrin::tools::builtin
