/*
 * Decides whether an MCP server's last argument is the directory it is confined to and, if so,
 * moves it to the workspace, or to the volume root under full access. looksLikeDirectory and
 * isScriptPath classify that argument, and mcpArgsForPolicy combines them with mcpRootFor to
 * return the rewritten list and whether it changed.
 */
#include "app/mcp_rules.hpp"

#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

namespace {
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

bool looksLikeDirectory(const std::string& arg) {
  // Flags and @-prefixed arguments are never directories; a ':' as second character is read as a
  // drive letter, as in "C:\data".
  if (arg.empty() || arg[0] == '-' || arg[0] == '@') return false;
  if (arg.size() > 1 && arg[1] == ':') return true;
  return arg[0] == '/' || arg.rfind("\\\\", 0) == 0 || arg[0] == '~' || arg[0] == '%';
}

bool isScriptPath(const std::string& arg) {
  std::string l = to_lower(arg);
  for (const char* ext : {".js", ".mjs", ".cjs", ".py", ".exe", ".cmd", ".bat", ".ps1", ".sh"})
    if (ends_with(l, ext)) return true;
  return contains(l, "node_modules");
}

bool mcpRootFollowsWorkspace(const std::vector<std::string>& args) {
  // A lone argument never follows the workspace: ["server.js", "/home/u/proj"] qualifies,
  // ["/home/u/proj"] does not.
  return args.size() > 1 && looksLikeDirectory(args.back()) && !isScriptPath(args.back());
}

std::string mcpRestrictedTo(const std::vector<std::string>& args) {
  // Unlike mcpRootFollowsWorkspace, a single argument may still name the scope here.
  if (args.empty()) return {};
  const std::string& last = args.back();
  return looksLikeDirectory(last) && !isScriptPath(last) ? last : std::string();
}

std::string volumeRoot(const std::string& path) {
  auto abs = paths::abs(path);
  if (!abs) return {};
  // Any path that paths::abs resolves maps to "/"; an unresolvable one gives empty.
  return "/";
}

std::string mcpRootFor(const std::string& workspace, bool fullAccess) {
  if (trim(workspace).empty()) return {};
  return fullAccess ? volumeRoot(workspace) : workspace;
}

std::pair<std::vector<std::string>, bool> mcpArgsForPolicy(const std::vector<std::string>& args,
                                                          const std::string& workspace, bool fullAccess) {
  if (!mcpRootFollowsWorkspace(args)) return {args, false};
  std::string root = mcpRootFor(workspace, fullAccess);
  // An empty root, from a blank workspace or an unresolvable path, or one already equal to the
  // last argument, leaves the list as it was and reports false.
  if (root.empty() || root == args.back()) return {args, false};
  auto out = args;
  out.back() = root;
  return {out, true};
}

}  // namespace quorrin::app
