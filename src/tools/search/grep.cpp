/*
 * Implements the grep tool. runGrep validates the pattern and the include glob, compiles the
 * pattern with RE2 and resolves the directory through the policy. It then hands the walk to
 * grepTree and prints each file's workspace-relative path, followed by its matching lines indented
 * by two spaces. Outside full-access sandboxing, links are followed only to paths the policy
 * accepts. A cancelled context gives an error instead of partial output.
 */
#include <re2/re2.h>

#include "tools/args.hpp"
#include "tools/policy.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/search_tools.hpp"
#include "tools/search/tree_grep.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

// Limit on matched lines passed to grepTree; reaching it adds a note asking for a narrower
// pattern.
constexpr int kMaxMatches = 250;

struct GrepArgs {
  std::string pattern;
  std::string path;
  std::string include;
};
QUORRIN_ARGS(GrepArgs, pattern, path, include)

ToolResult runGrep(const Policy& policy, const ContextPtr& ctx, const std::string& raw) {
  auto args = Args<GrepArgs>(raw);
  if (!args || trim_view(args.value.pattern).empty()) {
    return ToolResult::err("pattern must be a non-empty string");
  }
  const std::string& include = args.value.include;
  // include is a single shell pattern, so comma lists and a leading '!' are refused up front.
  if (include.find(',') != std::string::npos || (!include.empty() && include[0] == '!')) {
    return ToolResult::err("include must be a single positive glob; comma lists and negations are not supported");
  }
  RE2::Options opts;
  // Compile errors come back through re.error() in the tool result instead of being logged.
  opts.set_log_errors(false);
  RE2 re(args.value.pattern, opts);
  if (!re.ok()) return ToolResult::err("invalid pattern: " + re.error());

  std::string dir = trim(args.value.path);
  if (dir.empty()) dir = policy.Workspace();
  auto root = policy.CheckPath(dir);
  if (!root) return ToolResult::err(root.error());

  const std::string workspace = policy.Workspace();
  const bool confine_links = policy.Sandbox() != kDangerFullAccess;
  // A link may point out of the workspace; read it only where the policy
  // would let the path itself be read.
  auto follow_link = [&](const std::string& path) { return !confine_links || policy.CheckPath(path).has_value(); };
  auto found = grepTree(*root, re, include, kMaxMatches, follow_link, walkControl(ctx));
  if (auto e = cancelledBy(ctx)) return ToolResult::err(*e);
  std::string out;
  // Sums matched lines across all files, which is the count kMaxMatches bounds.
  int total = 0;
  for (const auto& f : found) {
    out += displayPath(workspace, f.path);
    out += '\n';
    for (const auto& m : f.matches) {
      out += "  ";
      out += m;
      out += '\n';
    }
    total += static_cast<int>(f.matches.size());
  }
  if (total == 0) return ToolResult::ok("No matches found");
  // A count that reaches the limit exactly is still treated as possibly cut short.
  if (total >= kMaxMatches) {
    out += "… reached the " + std::to_string(kMaxMatches) + "-match limit; narrow the pattern.\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return ToolResult::ok(std::move(out));
}

}  // namespace

Tool MakeGrepTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "grep";
  t.Description =
      "Search file contents with a regular expression. Input is JSON: "
      "{\"pattern\":\"func \\\\w+\",\"path\":\"optional/subdir\",\"include\":\"*.go\"}. Matches are grouped by file.";
  t.Schema = ObjectSchema({{"pattern", "string", "Regular expression to search for."},
                           {"path", "string", "Directory to search in; defaults to the workspace."},
                           {"include", "string", "Only search files matching this glob, e.g. *.go."}},
                          {"pattern"});
  t.Run = [policy](const ContextPtr& ctx, const std::string& raw) { return runGrep(*policy, ctx, raw); };
  return t;
}

}  // namespace quorrin::tools::search
