// The tools that read and change files: read, write, edit, multi_edit and
// apply_patch. Each checks paths with the policy and the read-before-write
// rule with the shared observations, and records its changes in the log.
#pragma once

#include <memory>

#include "tools/tool.hpp"

namespace quorrin::tools {
class Policy;
class Observations;
class ChangeLog;
}  // namespace quorrin::tools

namespace quorrin::tools::files {

Tool MakeReadTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs);
Tool MakeWriteTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log);
Tool MakeMultiEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs,
                       std::shared_ptr<ChangeLog> log);
Tool MakeApplyPatchTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs,
                        std::shared_ptr<ChangeLog> log);

}  // namespace quorrin::tools::files
