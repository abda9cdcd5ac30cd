/*
 * Lists one directory for the ls tool. runLs resolves the requested path, or the workspace,
 * through the policy and reads the entries. It marks directories and links with a suffix, sorts
 * the names and prints at most kMaxEntries of them under the absolute path. MakeLsTool wraps this
 * as a Tool whose Run captures the shared policy, so the policy lives as long as the tool does.
 */
#include <algorithm>

#include "platform/dir_walk.hpp"
#include "tools/args.hpp"
#include "tools/policy.hpp"
#include "tools/search/search_tools.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::search {

namespace {

constexpr size_t kMaxEntries = 400;

struct LsArgs {
  std::string path;
};
QUORRIN_ARGS(LsArgs, path)

ToolResult runLs(const Policy& policy, const std::string& raw) {
  auto args = Args<LsArgs>(raw);
  // Undecodable input is treated as no path, so the listing falls back to the workspace.
  std::string given = args ? trim(args.value.path) : std::string();
  if (given.empty()) given = policy.Workspace();
  if (given.empty()) return ToolResult::err("path must be given when no workspace is set");
  auto abs = policy.CheckPath(given);
  if (!abs) return ToolResult::err(abs.error());

  bool not_found = false;
  // not_found separates a missing directory, reported plainly, from other listing errors, which
  // keep their cause.
  auto items = platform::listDir(*abs, &not_found);
  if (!items) {
    if (not_found) return ToolResult::err(quote(given) + " does not exist");
    return ToolResult::err(Error::wrap("cannot list " + quote(given), items.error()));
  }
  if (items->empty()) return ToolResult::ok("(empty directory)");

  std::vector<std::string> names;
  names.reserve(items->size());
  for (auto& it : *items) {
    std::string n = std::move(it.name);
    // is_dir is checked first, so an entry flagged as both a directory and a link gets only the
    // slash.
    if (it.is_dir) {
      n += '/';
    } else if (it.is_link) {
      n += '@';
    }
    names.push_back(std::move(n));
  }
  // Names are sorted after their suffix is added. So "a.txt" comes before "a/", since '.' sorts
  // below '/'.
  std::sort(names.begin(), names.end());

  std::string out = *abs + ":\n";
  for (size_t i = 0; i < names.size() && i < kMaxEntries; ++i) {
    out += "  ";
    out += names[i];
    out += '\n';
  }
  // The note appears only when there are more than kMaxEntries names; exactly 400 are all printed
  // with no note.
  if (names.size() > kMaxEntries) {
    out += "  … (more than " + std::to_string(kMaxEntries) + " entries; showing the first " +
           std::to_string(kMaxEntries) + ")\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return ToolResult::ok(std::move(out));
}

}  // namespace

Tool MakeLsTool(std::shared_ptr<Policy> policy) {
  Tool t;
  t.Name = "ls";
  t.Description =
      "List a directory: its files and sub-directories, sorted. Input is JSON: {\"path\":\"optional/dir\"}. "
      "Directories are shown with a trailing slash. Hidden entries are included. Use it to see what is in a "
      "directory before opening files.";
  t.Schema = ObjectSchema({{"path", "string", "Directory to list; defaults to the workspace."}}, {}, false);
  t.Run = [policy](const ContextPtr&, const std::string& raw) { return runLs(*policy, raw); };
  return t;
}

}  // namespace quorrin::tools::search
