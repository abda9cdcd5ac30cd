/*
 * Builds what an approval question shows for one tool call. The tool name picks a summary
 * sentence. For write, edit and multi_edit, preview() checks the path with the Policy, reads the
 * file's current text and passes it to a callback that returns the new text. It then diffs the two
 * in memory without writing anything. Arguments are decoded either as loose JSON through arg() or
 * into the QUORRIN_ARGS records below. Any failure along the way only drops the diff.
 */
#include "app/approval_details.hpp"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "app/session_rules.hpp"
#include "tools/args.hpp"
#include "tools/files/diff.hpp"
#include "tools/files/edit_common.hpp"
#include "tools/files/file_ops.hpp"
#include "tools/policy.hpp"
#include "util/json.hpp"

namespace quorrin::app {

namespace {

struct WriteCall {
  std::string file_path;
  std::string content;
};
QUORRIN_ARGS(WriteCall, file_path, content)

struct EditsCall {
  std::vector<tools::files::EditSpec> edits;
};
QUORRIN_ARGS(EditsCall, edits)

// The preview of replacing a file's content by `after`; nothing when the
// path is refused or unreadable (the tool will report that itself).
std::optional<tools::FileChange> preview(
    const tools::Policy& policy, const std::string& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& after) {
  // A path the Policy refuses gets no preview.
  auto abs = policy.CheckPath(path);
  if (!abs) return std::nullopt;
  // Two levels of optional: an empty outer value means the file could not be read, and an empty
  // inner value means the file does not exist.
  auto before = tools::files::read_if_exists(*abs);
  if (!before) return std::nullopt;
  // The callback gets the inner optional so it can tell a missing file from an empty one;
  // returning nothing cancels the preview.
  auto next = after(*before);
  if (!next) return std::nullopt;
  std::string old_text = before->value_or("");
  tools::FileChange c;
  c.path = *abs;
  c.display = path;
  // A missing file makes this a creation; an existing one, even if empty, makes it an edit.
  c.kind = before->has_value() ? tools::kChangeEdited : tools::kChangeCreated;
  // The diff keeps 3 lines of context around each change; the added and removed counts are taken
  // from that diff.
  c.preview = tools::files::diffLines(old_text, *next, 3);
  std::tie(c.added, c.removed) = tools::files::countChanges(c.preview);
  c.linesBefore = tools::files::lineCount(old_text);
  c.linesAfter = tools::files::lineCount(*next);
  return c;
}

// The file after `edits`, or nothing when one of them would not apply.
std::optional<std::string> apply_edits(const std::optional<std::string>& before,
                                       const std::vector<tools::files::EditSpec>& edits) {
  // Edits only apply to an existing file, so a missing file gets no preview.
  if (!before) return std::nullopt;
  std::string text = *before;
  for (const auto& e : edits) {
    // Edits run in order, each on the result of the previous one. An empty old_string counts as no
    // match and is refused. More than one match is refused unless replace_all is set; for example,
    // two matches with replace_all false cancel the whole preview.
    size_t n = e.old_string.empty() ? 0 : tools::files::count_occurrences(text, e.old_string);
    if (n == 0 || (n > 1 && !e.replace_all)) return std::nullopt;
    text = tools::files::replace_occurrences(text, e.old_string, e.new_string, e.replace_all);
  }
  return text;
}

// Missing keys and non-object arguments both read as an empty string.
std::string arg(const Json& args, const char* key) { return args.is_object() ? json_string(args, key) : ""; }

}  // namespace

ApprovalDetails DescribeCall(const tools::Policy& policy, const llm::ApprovalRequest& req) {
  ApprovalDetails d;
  d.rules = RulesForCall(req);
  // Input that is not valid JSON becomes null, so every arg() lookup gives "".
  Json args = parse_json(req.Input).value_or(Json());
  const std::string& tool = req.Tool;
  if (tool == "shell") {
    d.command = arg(args, "command");
    d.summary = "在工作区运行一条命令";
  } else if (tool == "write") {
    // The written content replaces whatever was there, so the callback ignores the current text.
    auto a = tools::Args<WriteCall>(req.Input).value;
    d.summary = fmt::format("写入文件 {}", a.file_path);
    if (auto c = preview(policy, a.file_path, [&](const auto&) { return std::optional<std::string>(a.content); }))
      d.changes.push_back(std::move(*c));
  } else if (tool == "edit") {
    auto a = tools::Args<tools::files::EditSpec>(req.Input).value;
    d.summary = fmt::format("修改文件 {}", a.file_path);
    if (auto c = preview(policy, a.file_path, [&](const auto& before) { return apply_edits(before, {a}); }))
      d.changes.push_back(std::move(*c));
  } else if (tool == "multi_edit") {
    auto a = tools::Args<EditsCall>(req.Input).value;
    std::vector<std::string> order;
    std::map<std::string, std::vector<tools::files::EditSpec>> groups;
    for (const auto& e : a.edits) {
      // Edits are grouped per file. `order` keeps each file's first appearance, so previews follow
      // the call rather than the map's sorted order.
      auto [it, inserted] = groups.try_emplace(e.file_path);
      if (inserted) order.push_back(e.file_path);
      it->second.push_back(e);
    }
    // For example, three edits to one file name that file and the count 3; edits over two files
    // give only the file count. No edits at all also takes the file-count branch, with 0.
    d.summary = order.size() == 1 ? fmt::format("对文件 {} 做 {} 处修改", order[0], a.edits.size())
                                  : fmt::format("修改 {} 个文件", order.size());
    for (const auto& path : order)
      if (auto c = preview(policy, path, [&](const auto& before) { return apply_edits(before, groups[path]); }))
        d.changes.push_back(std::move(*c));
  } else if (tool == "apply_patch") {
    d.summary = "对工作区应用一个补丁";
  } else if (tool == "read") {
    d.summary = fmt::format("读取文件 {}", arg(args, "file_path"));
  } else if (tool == "ls") {
    std::string p = arg(args, "path");
    d.summary = fmt::format("列出目录 {}", p.empty() ? "（工作区）" : p);
  } else if (tool == "grep" || tool == "glob") {
    d.summary = fmt::format("在工作区中查找 {}", arg(args, "pattern"));
  } else if (tool == "run_tests") {
    d.summary = "运行项目的测试";
  } else if (tool == "web_fetch") {
    d.summary = fmt::format("获取网页 {}", arg(args, "url"));
  } else if (tool == "todo_write") {
    d.summary = "更新待办清单";
  } else {
    d.summary = fmt::format("调用工具 {}", tool);
  }
  return d;
}

}  // namespace quorrin::app
