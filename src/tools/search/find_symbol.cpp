/*
 * Parses the input of the two symbol tools and runs their search. runSymbolSearch decodes the JSON
 * into SymbolInput, scans the tree under the policy with scanSymbols and renders the hits;
 * find_symbol reaches it with definitions_only true. Cancellation is checked after the scan, so a
 * walk cut short gives an error instead of a partial list.
 */
#include "tools/args.hpp"
#include "tools/search/search_tools.hpp"
#include "tools/search/symbols.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

struct SymbolInput {
  std::string name;
  std::string path;
  std::string kind;
  std::vector<std::string> extensions;
};
QUORRIN_ARGS(SymbolInput, name, path, kind, extensions)

}  // namespace

ToolResult runSymbolSearch(const Policy& policy, const ContextPtr& ctx, bool definitions_only, const std::string& raw) {
  auto args = Args<SymbolInput>(raw);
  // A name of only whitespace is refused like a missing one, but the untrimmed name is what gets
  // searched.
  if (!args || trim_view(args.value.name).empty()) return ToolResult::err("name must be a non-empty string");
  const auto& in = args.value;
  // kind applies only to definitions; for references it is cleared, so a stray kind in the input
  // has no effect.
  auto scan = scanSymbols(policy, definitions_only, in.name, in.path, definitions_only ? in.kind : "", in.extensions,
                          walkControl(ctx));
  if (!scan) return ToolResult::err(scan.error());
  if (auto e = cancelledBy(ctx)) return ToolResult::err(*e);
  return ToolResult::ok(renderHits(definitions_only ? "定义" : "引用", in.name, scan->hits, scan->files));
}

Tool MakeFindSymbolTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "find_symbol";
  t.Description =
      "Find where a symbol is DEFINED (not merely mentioned). Input is JSON: {\"name\":\"DoWork\",\"kind\":\"func\"}. "
      "Answers \"where is this declared\" without the noise of every call site. Use find_references for the uses.";
  t.Schema = ObjectSchema(
      {{"name", "string", "The symbol name to locate."},
       {"path", "string", "Directory to search; defaults to the workspace."},
       {"kind", "string", "Filter: func, type, class, method, const, def."},
       {"extensions", "array", "Limit to these file extensions.", Json{{"items", Json{{"type", "string"}}}}}},
      {"name"});
  t.Run = [policy](const ContextPtr& ctx, const std::string& raw) {
    return runSymbolSearch(*policy, ctx, true, raw);
  };
  return t;
}

}  // namespace quorrin::tools::search
