// What an approval question shows beside the tool's name: one sentence
// saying what the call does, the command line of a shell call, the diff a
// file-changing call would make (computed without writing anything), and
// the rules the user may allow for the rest of the conversation.
#pragma once

#include <string>
#include <vector>

#include "llm/types.hpp"
#include "tools/change_log.hpp"

namespace quorrin::tools {
class Policy;
}

namespace quorrin::app {

struct ApprovalDetails {
  std::string summary;
  std::string command;                     // shell calls only
  std::vector<tools::FileChange> changes;  // write, edit, multi_edit
  std::vector<std::string> rules;          // see session_rules.hpp
};

// Never fails: a call whose arguments do not decode, or whose edit would
// not apply, still gets its sentence, only without a diff.
ApprovalDetails DescribeCall(const tools::Policy& policy, const llm::ApprovalRequest& req);

}  // namespace quorrin::app
