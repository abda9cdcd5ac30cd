// The symbol search behind find_symbol and find_references: definition
// patterns for common languages and whole-word references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/search/collect.hpp"
#include "tools/tool.hpp"
#include "util/error.hpp"

namespace quorrin::tools {
class Policy;
}  // namespace quorrin::tools

namespace quorrin::tools::search {

struct SymbolHit {
  std::string Path;  // absolute
  int64_t Line = 0;
  std::string Text;
  std::string Kind;  // empty for a reference
};

// The kind of the first definition pattern that declares `name` on the
// line (respecting a non-empty `kind` filter), or nothing.
std::optional<std::string> matchDefinition(std::string_view line, std::string_view name, std::string_view kind);

// Whether the file's extension (lower-cased) is a source extension: one of
// `extensions` (trimmed, lower-cased, one leading "." dropped) or, when none
// are given, the default set.
bool isSourceFile(std::string_view path, const std::vector<std::string>& extensions);

struct ScanResult {
  std::vector<SymbolHit> hits;
  int files = 0;
};

Result<ScanResult> scanSymbols(const Policy& policy, bool definitions_only, const std::string& name,
                               const std::string& path, const std::string& kind,
                               const std::vector<std::string>& extensions, const WalkControl& control = {});

// The Run of find_symbol (definitions only) and find_references.
ToolResult runSymbolSearch(const Policy& policy, const ContextPtr& ctx, bool definitions_only, const std::string& raw);

std::string renderHits(std::string_view label, std::string_view name, const std::vector<SymbolHit>& hits, int files);

}  // namespace quorrin::tools::search
