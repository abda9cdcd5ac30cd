/*
 * Builds the find_references tool. Its Run hands the raw JSON input to runSymbolSearch, which it
 * shares with find_symbol, with definitions_only set to false.
 */
#include "tools/search/search_tools.hpp"
#include "tools/search/symbols.hpp"

namespace quorrin::tools::search {

Tool MakeFindReferencesTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "find_references";
  t.Description =
      "Find every use of a symbol. Input is JSON: {\"name\":\"DoWork\"}. Matches whole words, so a prefix of another "
      "identifier is not reported. The definition line is included; use find_symbol to get only that.";
  t.Schema = ObjectSchema(
      {{"name", "string", "The symbol name to find uses of."},
       {"path", "string", "Directory to search; defaults to the workspace."},
       {"extensions", "array", "Limit to these file extensions.", Json{{"items", Json{{"type", "string"}}}}}},
      {"name"});
  t.Run = [policy](const ContextPtr& ctx, const std::string& raw) {
    // With false, runSymbolSearch passes an empty kind to scanSymbols, so this tool's schema
    // offers no kind filter.
    return runSymbolSearch(*policy, ctx, false, raw);
  };
  return t;
}

}  // namespace quorrin::tools::search
