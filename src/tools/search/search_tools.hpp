// The tools that look around the tree: ls, glob, grep, find_symbol and
// find_references.
#pragma once

#include <memory>

#include "tools/tool.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::tools::search {

Tool MakeLsTool(std::shared_ptr<Policy> policy);
Tool MakeGlobTool(std::shared_ptr<Policy> policy);
Tool MakeGrepTool(std::shared_ptr<Policy> policy);
Tool MakeFindSymbolTool(std::shared_ptr<Policy> policy);
Tool MakeFindReferencesTool(std::shared_ptr<Policy> policy);

}  // namespace quorrin::tools::search
