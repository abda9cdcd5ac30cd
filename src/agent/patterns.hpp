// The compiled markup-call patterns, built once on first use.
#pragma once

#include <re2/re2.h>

namespace quorrin::agent {

struct CallPatterns {
  RE2 invoke;     // group 1 tool name, group 2 body
  RE2 parameter;  // group 1 parameter name, group 2 value
  RE2 wrapper;    // a whole tool_calls / tool_call / function_calls block
  CallPatterns();
};

const CallPatterns& patterns();

}  // namespace quorrin::agent
