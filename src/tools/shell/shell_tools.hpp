// The tools that run commands: shell and run_tests.
#pragma once

#include <memory>

#include "tools/tool.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::tools::shell {

Tool MakeShellTool(std::shared_ptr<Policy> policy);
Tool MakeRunTestsTool(std::shared_ptr<Policy> policy);

}  // namespace quorrin::tools::shell
