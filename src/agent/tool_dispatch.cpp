/*
 * Runs the model's tool calls and shapes what they return. executeNative asks the observer for
 * approval, resolves the call through the registry and times it. It then reports a Step with
 * output cut for the observer and returns text limited for the model. textCalls turns calls parsed
 * from reply text into llm::ToolCall values, keeping unmarked calls only for known tools and
 * giving unique IDs. toolSpecs builds the tool list offered to the endpoint. toolAnnotation and
 * IsToolAnnotation make and recognise the note written into the reply stream for each call.
 */
#include "agent/tool_dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/dialects.hpp"
#include "agent/text_calls.hpp"
#include "tools/registry.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::agent {

const char* const kDeniedStepError = "用户拒绝执行该工具调用";

std::string limitToolResult(std::string result) {
  // cut_boundary can keep fewer bytes than the limit so no multibyte character is split. A
  // 50000-byte result keeps at most 49152 bytes, and the note reports both numbers.
  if (result.size() <= kToolResultLimit) return result;
  size_t full = result.size();
  size_t kept = utf8::cut_boundary(result, kToolResultLimit);
  result.resize(kept);
  result += fmt::format(
      "\n\n[结果过长已截断：完整 {} 字节，此处只显示前 {} 字节。请改用更精确的参数（指定子目录或文件名，或用 glob / grep "
      "缩小范围），不要重复同样的调用。]",
      full, kept);
  return result;
}

std::string executeNative(tools::Registry& registry, const ContextPtr& ctx, const std::string& name,
                          const std::string& args, int64_t index, const llm::Observer& obs) {
  // With no approval callback, every call is allowed. A denied call is never resolved, and the
  // model gets a bracketed note instead of an error.
  if (obs.OnApproval && !obs.OnApproval(llm::ApprovalRequest{name, args})) {
    if (obs.OnStep) {
      llm::Step step;
      step.Index = index;
      step.Tool = name;
      step.Input = args;
      step.Err = kDeniedStepError;
      obs.OnStep(step);
    }
    return "[tool " + name + " was denied by the user]";
  }

  auto started = std::chrono::steady_clock::now();
  tools::ToolResult res = registry.Resolve(ctx, name, args);
  auto elapsed = std::chrono::steady_clock::now() - started;

  llm::Step step;
  step.Index = index;
  step.Tool = name;
  step.Input = args;
  step.OutputBytes = static_cast<int64_t>(res.output.size());
  // The observer's copy is cut separately, at kStepOutputLimit. OutputBytes still reports the full
  // size.
  size_t shown = utf8::cut_boundary(res.output, kStepOutputLimit);
  step.Truncated = shown < res.output.size();
  step.Output = res.output.substr(0, shown);
  if (res.error) step.Err = res.error->text();
  step.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();

  // On error the tool's output is dropped, and the model sees only the error text.
  std::string result = res.error ? "tool error: " + res.error->text() : std::move(res.output);
  if (obs.OnStep) obs.OnStep(step);
  return limitToolResult(std::move(result));
}

KnownTool knownTools(tools::Registry& registry, const ContextPtr& ctx) {
  // Captures the registry by reference: the registry must outlive the returned function.
  return [&registry, ctx](std::string_view name) { return registry.Get(ctx, std::string(name)).has_value(); };
}

KnownTool nameStart(const llm::Tools& specs) {
  std::vector<std::string> names;
  for (const auto& s : specs.Spec) names.push_back(s.Name);
  return [names = std::move(names)](std::string_view w) {
    // A prefix test, so a partly streamed name such as "re" matches "read". With no specs, nothing
    // matches.
    return std::any_of(names.begin(), names.end(), [w](const std::string& n) { return n.starts_with(w); });
  };
}

std::vector<llm::ToolCall> textCalls(tools::Registry& registry, const ContextPtr& ctx,
                                     const std::vector<ParsedCall>& parsed) {
  std::vector<llm::ToolCall> calls;
  std::set<std::string> ids;
  // `n` counts every parsed call, including skipped ones. If the second of three calls is dropped,
  // the third still becomes text_3.
  int n = 0;
  for (const auto& pc : parsed) {
    ++n;
    std::optional<tools::Tool> tool = registry.Get(ctx, pc.name);
    if (!tool && !pc.marked) continue;
    // With a known tool, raw arguments are retyped by its schema; otherwise the parsed input is
    // used as is.
    std::string args = trim(tool ? dialect::typedArguments(pc, tool->Schema) : pc.input);
    if (args.empty()) args = "{}";
    // A dialect ID is used only once; a repeated ID falls back to text_<n>.
    std::string id = pc.id.empty() || ids.contains(pc.id) ? fmt::format("text_{}", n) : pc.id;
    ids.insert(id);
    calls.push_back(llm::ToolCall{std::move(id), pc.name, std::move(args)});
  }
  return calls;
}

std::vector<llm::ToolCall> textCalls(tools::Registry& registry, const ContextPtr& ctx, std::string_view reply) {
  return textCalls(registry, ctx, scanReply(reply, knownTools(registry, ctx)).calls);
}

llm::Tools toolSpecs(tools::Registry& registry, const ContextPtr& ctx) {
  llm::Tools t;
  for (auto& tool : registry.List(ctx)) {
    t.Spec.push_back(llm::ToolSpec{tool.Name, tool.Description, tool.Schema});
  }
  // Parallel calls are offered only when at least one tool exists.
  t.Parallel = !t.Spec.empty();
  return t;
}

namespace {
constexpr std::string_view kAnnotationHead = "\n\n> 已调用工具 `";
constexpr std::string_view kAnnotationTail = "`\n\n";
}  // namespace

std::string toolAnnotation(const std::string& name) {
  return std::string(kAnnotationHead) + name + std::string(kAnnotationTail);
}

bool IsToolAnnotation(std::string_view piece) {
  // Matches only a note for a non-empty name with no backtick or newline. toolAnnotation("read")
  // passes, while a name containing '`' makes the check fail.
  return piece.size() > kAnnotationHead.size() + kAnnotationTail.size() && piece.starts_with(kAnnotationHead) &&
         piece.ends_with(kAnnotationTail) &&
         piece.substr(kAnnotationHead.size(), piece.size() - kAnnotationHead.size() - kAnnotationTail.size())
                 .find_first_of("`\n") == std::string_view::npos;
}

}  // namespace quorrin::agent
