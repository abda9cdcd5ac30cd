/*
 * Implements the edit tool. It validates the JSON arguments and resolves the path through the
 * policy. It then reads the current bytes, applies the read-before-write check, replaces the old
 * string once or everywhere, and commits the result through commit_file_change. count_occurrences
 * and replace_occurrences do the string work and are also used by multi_edit's per-file loop. The
 * occurrence count is checked before any replacement, so an ambiguous single edit fails before
 * anything is written.
 */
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

// Each search resumes just past the previous match, so matches never overlap: "aaaa" with needle
// "aa" counts 2, not 3. An empty needle returns 0, because find would keep returning the same
// position and the loop would never advance.
size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// `start` marks the first byte of `text` not yet copied. Each match appends the gap before it plus
// `to`, and the final append adds the tail after the last match, or the whole text when nothing
// matched. Searching continues in the original text, so inserted text is never rescanned:
// replacing "a" by "aa" in "aa" with all set gives "aaaa".
std::string replace_occurrences(std::string_view text, std::string_view from, std::string_view to, bool all) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, start)) {
    out.append(text.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
    if (!all) break;
  }
  out.append(text.substr(start));
  return out;
}

namespace {

constexpr const char* kEditDescription =
    "Replace an exact string in a file. Input is JSON: "
    "{\"file_path\":\"...\",\"old_string\":\"...\",\"new_string\":\"...\",\"replace_all\":false}. old_string must "
    "appear exactly once unless replace_all is true. The file must be read first.";

// Checks run in order: argument shape, path policy, existence, the read-before-write rule, then
// the occurrence count. Every failure returns an error result before anything is written.
ToolResult run_edit(Policy& policy, Observations& obs, ChangeLog* log, const std::string& raw) {
  auto args = Args<EditSpec>(raw);
  if (!args || trim_view(args.value.file_path).empty())
    return ToolResult::err("file_path must be a non-empty string");
  const EditSpec& a = args.value;
  if (a.old_string.empty()) return ToolResult::err("old_string must be a non-empty string");
  // Identical strings would rewrite the file with no change, so they are refused.
  if (a.old_string == a.new_string) return ToolResult::err("old_string and new_string must differ");

  auto abs = policy.CheckPath(a.file_path);
  if (!abs) return ToolResult::err(abs.error());
  auto old = read_if_exists(*abs);
  if (!old) return ToolResult::err(Error::wrap(fmt::format("cannot read {}", quote(a.file_path)), old.error()));
  // A nullopt here means the file does not exist; edit never creates files.
  if (!*old) return ToolResult::err(fmt::format("cannot modify {}: not found", quote(a.file_path)));
  const std::string& content = **old;
  if (auto st = check_read_before_write(obs, *abs, a.file_path, content, "modify"); !st)
    return ToolResult::err(st.error());

  // Zero matches is an error, and so is more than one unless replace_all is set. For example, n =
  // 3 without replace_all reports "appears 3 times", so a single replacement never lands on an
  // arbitrary first match.
  size_t n = count_occurrences(content, a.old_string);
  if (n == 0) return ToolResult::err(fmt::format("cannot edit {}: old_string was not found", quote(a.file_path)));
  if (n > 1 && !a.replace_all)
    return ToolResult::err(fmt::format("cannot edit {}: old_string appears {} times; make it unique or set replace_all",
                                       quote(a.file_path), n));
  std::string updated = replace_occurrences(content, a.old_string, a.new_string, a.replace_all);
  // The optional original is passed through, so the change log sees an existing file and records
  // an edit.
  if (auto st = commit_file_change(obs, log, *abs, a.file_path, *old, updated); !st) return ToolResult::err(st.error());
  if (a.replace_all)
    return ToolResult::ok(fmt::format("The file {} has been updated. All occurrences were successfully replaced.", *abs));
  return ToolResult::ok(fmt::format("The file {} has been updated successfully.", *abs));
}

}  // namespace

Tool MakeEditTool(std::shared_ptr<Policy> policy, std::shared_ptr<Observations> obs, std::shared_ptr<ChangeLog> log) {
  Tool t;
  t.Name = "edit";
  t.Description = kEditDescription;
  t.Schema = ObjectSchema(
      {
          {"file_path", "string", "Absolute path of the file to edit."},
          {"old_string", "string", "The exact text to replace."},
          {"new_string", "string", "The replacement text."},
          {"replace_all", "boolean", "Replace every occurrence instead of only the first."},
      },
      {"file_path", "old_string", "new_string"});
  // The lambda captures the shared pointers, which keeps the policy, observations and log alive as
  // long as the tool. A null log pointer is passed on as is and is checked inside
  // commit_file_change.
  t.Run = [policy, obs, log](const ContextPtr&, const std::string& raw) {
    return run_edit(*policy, *obs, log.get(), raw);
  };
  return t;
}

}  // namespace quorrin::tools::files
