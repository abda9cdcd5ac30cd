/*
 * Implements the glob tool. runGlob checks the pattern and resolves the search directory through
 * the policy, using the workspace when none is given. It then collects the kMaxPaths newest
 * matching files and prints each as a workspace-relative path, one per line. A cancelled context
 * turns the run into an error even when files were found.
 */
#include "tools/args.hpp"
#include "tools/policy.hpp"
#include "tools/search/collect.hpp"
#include "tools/search/search_tools.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

// Cap on listed paths; total still counts every match, so with 150 matches 100 are listed and a
// note says there are more.
constexpr size_t kMaxPaths = 100;

struct GlobArgs {
  std::string pattern;
  std::string path;
};
QUORRIN_ARGS(GlobArgs, pattern, path)

ToolResult runGlob(const Policy& policy, const ContextPtr& ctx, const std::string& raw) {
  auto args = Args<GlobArgs>(raw);
  if (!args || trim_view(args.value.pattern).empty()) {
    return ToolResult::err("pattern must be a non-empty string");
  }
  std::string dir = trim(args.value.path);
  if (dir.empty()) dir = policy.Workspace();
  auto root = policy.CheckPath(dir);
  if (!root) return ToolResult::err(root.error());

  size_t total = 0;
  auto files = newestFiles(*root, args.value.pattern, kMaxPaths, &total, walkControl(ctx));
  if (auto e = cancelledBy(ctx)) return ToolResult::err(*e);
  if (total == 0) return ToolResult::ok("No files found");

  const std::string workspace = policy.Workspace();
  std::string out;
  for (const auto& f : files) {
    out += displayPath(workspace, joinRel(*root, f.rel));
    out += '\n';
  }
  if (total > kMaxPaths) {
    out += "… and more than " + std::to_string(kMaxPaths) + " results; narrow the pattern or path.\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return ToolResult::ok(std::move(out));
}

}  // namespace

Tool MakeGlobTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "glob";
  t.Description =
      "Find files by glob pattern, e.g. **/*.go. Input is JSON: {\"pattern\":\"**/*.ts\",\"path\":\"optional/subdir\"}. "
      "Results are ordered by modification time, newest first.";
  t.Schema = ObjectSchema({{"pattern", "string", "Glob pattern, e.g. **/*.go."},
                           {"path", "string", "Directory to search in; defaults to the workspace."}},
                          {"pattern"});
  t.Run = [policy](const ContextPtr& ctx, const std::string& raw) { return runGlob(*policy, ctx, raw); };
  return t;
}

}  // namespace quorrin::tools::search
