/*
 * Exposes installed skills as the "skill" tool with list, read, install and remove actions. The
 * Run closure calls skills_root on every call, so it always uses the current directory instead of
 * one fixed when the tool was built. It then dispatches on the lower-cased action to listSkills,
 * readSkill, installSkill or removeSkill. List and read reload the directory through
 * skills::LoadDir each time rather than caching it. Install needs an Installer and leaves URL
 * parsing to skills::ParseSource, and remove checks the policy's sandbox mode first. The
 * two-argument MakeSkillTool supplies skills::NewInstaller().
 */
#include <fmt/format.h>

#include "memory/fold.hpp"
#include "skills/install.hpp"
#include "skills/skill.hpp"
#include "tools/args.hpp"
#include "tools/ext/ext_tools.hpp"
#include "tools/policy.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools::ext {

namespace {

struct SkillInput {
  std::string action;
  std::string name;
  std::string url;
};
QUORRIN_ARGS(SkillInput, action, name, url)

constexpr const char* kSkillDescription =
    "Work with installed Agent Skills, which are instruction packs that describe how to do a particular kind of "
    "task. Input is JSON: {\"action\":\"list|read|install\",\"name\":\"...\",\"url\":\"...\"}. Start with \"list\" "
    "to see what is available, then \"read\" a skill whose description matches the task before doing that kind of "
    "work — the skill carries guidance you would otherwise have to guess at. Use \"install\" with a GitHub URL to "
    "add one; the whole directory is downloaded, and a repository holding several skills requires the URL of the "
    "one you want.";

// Both names go through memory::fold_case, so lookups ignore case differences.
bool same_name(const std::string& a, const std::string& b) { return memory::fold_case(a) == memory::fold_case(b); }

// An empty root gives an ok reply, not an error, so listing never fails the tool call.
ToolResult listSkills(const std::string& root) {
  if (root.empty()) return ToolResult::ok("技能目录不可用。");
  auto [list, errs] = skills::LoadDir(root);
  if (!list.empty()) {
    std::string out = fmt::format("已安装 {} 个技能：\n", list.size());
    for (const auto& s : list) {
      out += fmt::format("\n## {}\n{}\n", s.Name, s.Description);
      if (!s.Companion.empty()) out += "附带文件：" + join(s.Companion, ", ") + "\n";
    }
    out += "\n用 skill 工具的 read 动作读取其中任何一个。";
    return ToolResult::ok(out);
  }
  std::string out = "目前没有安装技能。可以用 skill 工具的 install 动作，传入 GitHub 地址来安装。";
  // Directory load errors are shown only when no skill loaded at all. When at least one skill
  // loaded, the early return above drops errs.
  if (!errs.empty()) {
    out += "\n\n以下目录无法读取：";
    for (const auto& e : errs) out += "\n- " + e.text();
  }
  return ToolResult::ok(out);
}

// Matches either the skill's declared Name or the base name of its directory, both case-folded.
// The first match in LoadDir's order wins.
ToolResult readSkill(const std::string& root, const std::string& name_in) {
  std::string name = trim(name_in);
  if (name.empty()) return ToolResult::err("read 需要 name");
  auto [list, errs] = skills::LoadDir(root);
  for (const auto& s : list) {
    if (!same_name(s.Name, name) && !same_name(paths::base(s.Dir), name)) continue;
    // Heading, description and a separator, followed by the body unchanged. Companion files are
    // listed together with the skill directory so their relative paths can be resolved.
    std::string out = fmt::format("# 技能：{}\n\n{}\n\n---\n\n", s.Name, s.Description) + s.Body;
    if (!s.Companion.empty()) {
      out += "\n\n---\n\n这个技能附带以下文件，可按相对路径读取：\n";
      for (const auto& f : s.Companion) out += "- " + f + "\n";
      out += "\n技能目录：" + s.Dir + "\n";
    }
    return ToolResult::ok(out);
  }
  // On a miss, the installed names are listed so the next call can use one of them.
  if (!list.empty()) {
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s.Name);
    return ToolResult::err(fmt::format("没有名为 {} 的技能。已安装：{}", quote(name), join(names, ", ")));
  }
  return ToolResult::err(fmt::format("没有名为 {} 的技能，当前没有安装任何技能", quote(name)));
}

ToolResult installSkill(const ContextPtr& ctx, const std::string& root, skills::Installer& installer,
                        const std::string& url) {
  // An empty root is rejected before the URL is parsed. Errors from ParseSource and from the
  // installer are returned as their own text.
  if (root.empty()) return ToolResult::err("技能目录不可用");
  auto src = skills::ParseSource(url);
  if (!src) return ToolResult::err(src.error());
  auto s = installer.Install(ctx, root, *src);
  if (!s) return ToolResult::err(s.error());
  std::string out = fmt::format("已安装技能 {}。\n目录：{}\n", quote(s->Name), s->Dir);
  if (!s->Companion.empty()) out += "附带文件：" + join(s->Companion, ", ") + "\n";
  out += "\n用 skill 工具的 read 动作读取它的完整内容。";
  return ToolResult::ok(out);
}

// Removal follows the application's rules: the exact name (or directory
// name), a directory inside the skills root, and never in read-only mode.
ToolResult removeSkill(const std::string& root, const Policy* policy, const std::string& name) {
  // A null policy skips the read-only check. The mode is checked before the name, so in read-only
  // mode even an empty name gets the permission error.
  if (policy != nullptr && policy->Sandbox() == kReadOnly) {
    return ToolResult::err("当前为只读权限，不能删除技能");
  }
  if (name.empty()) return ToolResult::err("remove 需要 name");
  auto st = skills::Remove(root, name);
  if (!st) return ToolResult::err(st.error());
  return ToolResult::ok(fmt::format("已删除技能 {}。", quote(name)));
}

}  // namespace

Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy,
                   std::shared_ptr<skills::Installer> installer) {
  Tool t;
  t.Name = "skill";
  t.Description = kSkillDescription;
  t.Schema = ObjectSchema(
      {
          {"action", "string", "One of list, read, install, remove.",
           Json{{"enum", {"list", "read", "install", "remove"}}}},
          {"name", "string", "The skill name, when reading or removing."},
          {"url", "string", "Location to install from, when action is install."},
      },
      {"action"});
  // skills_root is moved into the closure. policy and installer are shared, so they live as long
  // as the tool.
  t.Run = [skills_root = std::move(skills_root), policy, installer](const ContextPtr& ctx,
                                                                     const std::string& raw) -> ToolResult {
    auto args = Args<SkillInput>(raw);
    // Any decoding failure of the raw JSON ends here, whatever the action.
    if (!args) return ToolResult::err("action must be one of list, read, install");
    const SkillInput& in = args.value;
    // A null skills_root function gives an empty root, which list reports as unavailable and
    // install rejects.
    std::string root = skills_root ? skills_root() : std::string();
    std::string action = to_lower(trim(in.action));
    if (action.empty() || action == "list") return listSkills(root);
    if (action == "read" || action == "open") return readSkill(root, in.name);
    // "add" is accepted as an alias. A missing installer is checked before the url, so without an
    // installer any install call fails the same way.
    if (action == "install" || action == "add") {
      if (!installer) return ToolResult::err("安装功能不可用");
      if (trim_view(in.url).empty()) return ToolResult::err("install 需要 url");
      return installSkill(ctx, root, *installer, in.url);
    }
    // remove has no aliases and passes the name untrimmed, with the policy pointer, which may be
    // null.
    if (action == "remove") return removeSkill(root, policy.get(), in.name);
    return ToolResult::err(fmt::format("未知的 action {}，可用：list, read, install, remove", quote(in.action)));
  };
  return t;
}

// The default installer comes from skills::NewInstaller, so install stays available.
Tool MakeSkillTool(std::function<std::string()> skills_root, std::shared_ptr<Policy> policy) {
  return MakeSkillTool(std::move(skills_root), std::move(policy), skills::NewInstaller());
}

}  // namespace quorrin::tools::ext
