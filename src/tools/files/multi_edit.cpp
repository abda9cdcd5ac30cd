/*
 * Implements multi_edit. It validates every entry up front, groups entries by file path in order
 * of first appearance, and hands each group to applyEditsToFile, which applies that file's edits
 * in memory one after another and writes once. Files are processed in sequence and the first
 * failure stops the run. Files committed before the failure stay written, while the failing file
 * is left unchanged. On success each file's message is joined with newlines.
 */
#include <map>
#include <vector>

#include <fmt/format.h>

#include "tools/args.hpp"
#include "tools/change_log.hpp"
#include "tools/files/edit_common.hpp"
#include "tools/files/file_ops.hpp"
#include "tools/files/files_tools.hpp"
#include "tools/observations.hpp"
#include "tools/policy.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::files {

namespace {

struct MultiEditArgs {
  std::vector<EditSpec> edits;
};
QUORRIN_ARGS(MultiEditArgs, edits)

constexpr const char* kMultiEditDescription =
    "Apply several exact-string replacements in one call, optionally across several files. Input is JSON: "
    "{\"edits\":[{\"file_path\":\"a.go\",\"old_string\":\"x\",\"new_string\":\"y\"},...]}. Each file must have been "
    "read first. Edits to the same file are applied in order and atomically: if one fails, that file is left "
    "untouched.";

ToolResult run_multi_edit(Policy& policy, Observations& obs, ChangeLog* log, const std::string& raw) {
  auto args = Args<MultiEditArgs>(raw);
  // A missing, malformed or empty edits array gets the same error.
  if (!args || args.value.edits.empty()) return ToolResult::err("edits must be a non-empty array");
  const auto& edits = args.value.edits;
  // Every entry is validated before any file is touched, so a blank path in the last entry fails
  // the whole call with no writes.
  for (const auto& e : edits) {
    if (trim_view(e.file_path).empty()) return ToolResult::err("each edit needs a non-empty file_path");
    if (e.old_string.empty())
      return ToolResult::err(fmt::format("edit for {}: old_string must be a non-empty string", quote(e.file_path)));
  }

  // Groups keyed by the path text as written, in order of first appearance.
  std::vector<std::string> order;
  // Keys are the path text as written, so two spellings of one file form two groups, each read,
  // checked and written separately.
  std::map<std::string, std::vector<EditSpec>> groups;
  for (const auto& e : edits) {
    // try_emplace creates the group only on first sight, and `order` keeps that first appearance.
    // For edits on files a, b, a, the groups are a: [1st, 3rd] and b: [2nd], processed as a then
    // b.
    auto [it, inserted] = groups.try_emplace(e.file_path);
    if (inserted) order.push_back(e.file_path);
    it->second.push_back(e);
  }

  std::vector<std::string> results;
  for (const auto& path : order) {
    // The first failing file ends the call, but groups already committed are not rolled back.
    auto r = applyEditsToFile(policy, obs, log, path, groups[path]);
    if (!r) return ToolResult::err(r.error());
    results.push_back(std::move(*r));
  }
  return ToolResult::ok(join(results, "\n"));
}

}  // namespace

// Each edit runs on the text left by the previous ones, so counts are taken against that current
// text and a later old_string may match text an earlier edit inserted. Edit numbers in messages
// are 1-based positions within this file's group, not within the whole call.
Result<std::string> applyEditsToFile(Policy& policy, Observations& obs, ChangeLog* log, const std::string& file_path,
                                     const std::vector<EditSpec>& edits) {
  TRY_ASSIGN(std::string abs, policy.CheckPath(file_path));
  auto old = read_if_exists(abs);
  if (!old) return fail(Error::wrap(fmt::format("cannot read {}", quote(file_path)), old.error()));
  if (!*old) return fail(fmt::format("cannot modify {}: not found", quote(file_path)));
  TRY(check_read_before_write(obs, abs, file_path, **old, "modify"));

  // Applied in memory; the file is written only if every edit succeeds.
  std::string text = **old;
  for (size_t k = 0; k < edits.size(); ++k) {
    const EditSpec& e = edits[k];
    // Identical strings are checked here, per edit, rather than in the up-front validation, so
    // they fail only when this file is reached.
    if (e.old_string == e.new_string)
      return fail(fmt::format("{} edit {}: old_string and new_string must differ", file_path, k + 1));
    size_t n = count_occurrences(text, e.old_string);
    if (n == 0) return fail(fmt::format("{} edit {}: old_string was not found", file_path, k + 1));
    if (n > 1 && !e.replace_all)
      return fail(fmt::format("{} edit {}: old_string appears {} times; make it unique or set replace_all", file_path,
                              k + 1, n));
    text = replace_occurrences(text, e.old_string, e.new_string, e.replace_all);
  }
  // The single commit after the loop is what makes a file's edits all or nothing.
  TRY(commit_file_change(obs, log, abs, file_path, *old, text));
  // The count is the number of edit entries, not the number of occurrences replaced.
  return fmt::format("The file {} has been updated ({} edit(s) applied).", abs, edits.size());
}

Tool MakeMultiEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs,
                       std::shared_ptr<ChangeLog> log) {
  Tool t;
  t.Name = "multi_edit";
  t.Description = kMultiEditDescription;
  Json items = ObjectSchema(
      {
          {"file_path", "string", "Absolute path of the file."},
          {"old_string", "string", "The exact text to replace."},
          {"new_string", "string", "The replacement text."},
          {"replace_all", "boolean", "Replace every occurrence instead of only the first."},
      },
      {"file_path", "old_string", "new_string"});
  Json extra = Json::object();
  extra["items"] = std::move(items);
  // The per-edit schema becomes the "items" of the edits array.
  t.Schema = ObjectSchema({{"edits", "array", "The replacements to apply, in order.", std::move(extra)}}, {"edits"});
  t.Run = [policy, obs, log](const ContextPtr&, const std::string& raw) {
    return run_multi_edit(*policy, *obs, log.get(), raw);
  };
  return t;
}

}  // namespace quorrin::tools::files
