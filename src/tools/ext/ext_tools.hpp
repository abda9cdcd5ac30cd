// The tools over the agent's other stores and the machine: memory, skill,
// todo_write and system_info.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/tool.hpp"

namespace quorrin::memory {
class Store;
}
namespace quorrin::skills {
class Installer;
}
namespace quorrin::tools {
class Policy;
class TodoStore;
}  // namespace quorrin::tools

namespace quorrin::tools::ext {

// "OS=linux ARCH=amd64" and, with a policy, a line saying what its
// sandbox mode confines.
Tool MakeSystemInfoTool(std::shared_ptr<Policy> policy);
Tool MakeTodoWriteTool(std::shared_ptr<TodoStore> todos);
Tool MakeMemoryTool(std::shared_ptr<memory::Store> store);
// `skills_root` returns the registry's SkillsRoot() at call time;
// `sandbox` the policy's current mode (the remove action is refused in
// read-only).
Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy);
// The same with a given installer (its hosts and time-out); a null one
// disables the install action.
Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy,
                   std::shared_ptr<skills::Installer> installer);

}  // namespace quorrin::tools::ext
