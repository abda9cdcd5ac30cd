// Factories of the built-in tools, one per tool file. registerBuiltins in
// registry.cpp calls them in the fixed registration order.
#pragma once

#include <memory>

#include "tools/tool.hpp"

namespace quorrin::memory {
class Store;
}
namespace quorrin::skills {
class Installer;
}

namespace quorrin::tools {

class Policy;
class Observations;
class ChangeLog;
class TodoStore;
class Registry;

Tool MakeReadTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs);
Tool MakeWriteTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeMultiEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeApplyPatchTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeLsTool(std::shared_ptr<Policy> policy);
Tool MakeGlobTool(std::shared_ptr<Policy> policy);
Tool MakeGrepTool(std::shared_ptr<Policy> policy);
Tool MakeFindSymbolTool(std::shared_ptr<Policy> policy);
Tool MakeFindReferencesTool(std::shared_ptr<Policy> policy);
Tool MakeShellTool(std::shared_ptr<Policy> policy);
Tool MakeRunTestsTool(std::shared_ptr<Policy> policy);
Tool MakeSystemInfoTool();
Tool MakeTodoWriteTool(std::shared_ptr<TodoStore> todos);
Tool MakeWebFetchTool();
Tool MakeMemoryTool(std::shared_ptr<memory::Store> store);
// `skills_root` returns the registry's SkillsRoot() at call time;
// `sandbox` the policy's current mode (the remove action is refused in
// read-only).
Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy);
// The same with a given installer (its hosts and time-out); a null one
// disables the install action.
Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy,
                   std::shared_ptr<skills::Installer> installer);

}  // namespace quorrin::tools
