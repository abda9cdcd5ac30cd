/*
 * Implements the grep tool, a regular-expression search over the files beneath a directory, with
 * output grouped by file. runGrep validates the pattern and an optional single filename glob,
 * compiles the pattern with RE2, and confines the search root through the policy. It then walks
 * the files from collectFiles, filtering them by glob, by size and, for links, by the policy
 * again. Each file is searched for no more than the remaining share of one match budget. A note is
 * appended when that budget was reached.
 */
#include <re2/re2.h>

#include "tools/args.hpp"
#include "tools/builtins.hpp"
#include "tools/policy.hpp"
#include "tools/search.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

namespace {

// The budget is shared by all files. Once it is reached the walk stops and a note asks for a
// narrower pattern.
constexpr int kMaxMatches = 250;

struct GrepArgs {
  std::string pattern;
  std::string path;
  std::string include;
};
QUORRIN_ARGS(GrepArgs, pattern, path, include)

std::string_view baseName(std::string_view p) {
  // Only '/' counts as a separator, so a path without one is returned whole. For example,
  // "src/a/b.go" gives "b.go".
  size_t i = p.rfind('/');
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

ToolResult runGrep(const Policy& policy, const std::string& raw) {
  auto args = Args<GrepArgs>(raw);
  if (!args || trim_view(args.value.pattern).empty()) {
    return ToolResult::err("pattern must be a non-empty string");
  }
  const std::string& include = args.value.include;
  // Refuses forms like "*.go,*.ts" or "!*.md". The glob is matched against the base name only, so
  // "*.go" matches at any depth.
  if (include.find(',') != std::string::npos || (!include.empty() && include[0] == '!')) {
    return ToolResult::err("include must be a single positive glob; comma lists and negations are not supported");
  }
  RE2::Options opts;
  // A compile error is reported to the caller through re.error() instead of being logged by RE2.
  opts.set_log_errors(false);
  RE2 re(args.value.pattern, opts);
  if (!re.ok()) return ToolResult::err("invalid pattern: " + re.error());

  std::string dir = trim(args.value.path);
  // A blank path searches the whole workspace, and that default still goes through CheckPath like
  // a given path.
  if (dir.empty()) dir = policy.Workspace();
  auto root = policy.CheckPath(dir);
  if (!root) return ToolResult::err(root.error());

  const std::string workspace = policy.Workspace();
  // In full access links are followed freely. In any other mode each link is checked again below.
  const bool confine_links = policy.Sandbox() != kDangerFullAccess;
  LineSearcher searcher(re);
  std::string out;
  int total = 0;
  for (const auto& f : collectFiles(*root, "**/*", true)) {
    if (total >= kMaxMatches) break;
    std::string path = joinRel(*root, f.rel);
    if (!include.empty() && !shellMatch(include, baseName(path))) continue;
    // A file with a negative size, or one above kMaxGrepFileBytes, is skipped rather than read.
    if (f.size < 0 || f.size > kMaxGrepFileBytes) continue;
    // A link may point out of the workspace; read it only where the policy
    // would let the path itself be read.
    if (f.is_link && confine_links && !policy.CheckPath(path)) continue;
    // Asks for at most the unused budget. For example, with 240 matches so far, no more than 10
    // are requested from this file.
    auto matches = grepFile(searcher, path, kMaxMatches - total);
    // Files that fail to read and files with no match are skipped without a message.
    if (!matches || matches->empty()) continue;
    out += displayPath(workspace, path);
    out += '\n';
    for (const auto& m : *matches) {
      out += "  ";
      out += m;
      out += '\n';
    }
    total += static_cast<int>(matches->size());
  }
  if (total == 0) return ToolResult::ok("No matches found");
  // This test also fires when the total lands exactly on the limit, even if no match was left out.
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
  t.Run = [policy](const ContextPtr&, const std::string& raw) { return runGrep(*policy, raw); };
  return t;
}

}  // namespace quorrin::tools
