// Running the model's tool calls: approval, the registry, the step report
// and the limits on what goes back to the model and to the observer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/reply_scanner.hpp"
#include "llm/types.hpp"
#include "util/context.hpp"

namespace quorrin::tools {
class Registry;
}

namespace quorrin::agent {

// "用户拒绝执行该工具调用": the step error of a call the user denied.
extern const char* const kDeniedStepError;

// A result longer than 49152 bytes is cut at a character boundary and
// followed by a note with the full and the kept length.
std::string limitToolResult(std::string result);

// Runs one call: asks obs.OnApproval (absent: allowed), resolves the tool
// through the registry, reports the Step and returns the result for the
// model ("tool error: ..." when the tool failed).
std::string executeNative(tools::Registry& registry, const ContextPtr& ctx, const std::string& name,
                          const std::string& args, int64_t index, const llm::Observer& obs);

// Whether the registry offers a tool of that name.
KnownTool knownTools(tools::Registry& registry, const ContextPtr& ctx);

// Whether a text begins the name of one of the tools in `specs`.
KnownTool nameStart(const llm::Tools& specs);

// The calls written as text in a reply, numbered 1, 2, ... in order. A call
// without markers ("TOOL:" lines) is kept only when the registry offers its
// name; a marked call is kept either way, so the registry tells the model
// about a tool that does not exist. Raw-text arguments are typed by the
// tool's schema. IDs: the dialect's own when it writes one, else
// "text_<n>".
std::vector<llm::ToolCall> textCalls(tools::Registry& registry, const ContextPtr& ctx,
                                     const std::vector<ParsedCall>& parsed);
std::vector<llm::ToolCall> textCalls(tools::Registry& registry, const ContextPtr& ctx, std::string_view reply);

// The schemas of every tool the registry lists; Parallel set when any.
llm::Tools toolSpecs(tools::Registry& registry, const ContextPtr& ctx);

// "\n\n> 已调用工具 `name`\n\n"
std::string toolAnnotation(const std::string& name);
// Whether a piece handed to OnDelta is such a note, for views that show the
// steps by themselves.
bool IsToolAnnotation(std::string_view piece);

}  // namespace quorrin::agent
