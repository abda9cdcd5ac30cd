// The memory and skill operations of the extensions panel.
#include <filesystem>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/chunks.hpp"
#include "skills/install.hpp"
#include "tools/registry.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace quorrin::app {

namespace {

// Turns a missing store into an empty list, so Memories shows nothing instead of failing when the
// agent's tools have no memory store.
std::vector<memory::Entry> list_of(const std::shared_ptr<memory::Store>& store) {
  return store ? store->List() : std::vector<memory::Entry>{};
}

}  // namespace

// Without a configured agent there is no store to read, so the panel gets an empty list and no
// error.
std::vector<memory::Entry> App::Memories() {
  auto ag = agent();
  if (!ag) return {};
  return list_of(ag->Tools()->Memory());
}

// Once agent and store exist, this and the two operations below answer with the store's list as it
// stands after the attempt, whether or not the change succeeded, so the panel always redraws from
// what is stored; any error travels beside that list.
WithError<std::vector<memory::Entry>> App::AddMemory(const std::string& kind, const std::string& text) {
  auto ag = agent();
  if (!ag) return {{}, Error("尚未配置，请先填写模型设置")};
  auto store = ag->Tools()->Memory();
  if (!store) return {{}, Error("记忆功能不可用")};
  auto added = store->Add(kind, text);
  return {store->List(), added ? std::nullopt : std::optional<Error>(added.error())};
}

WithError<std::vector<memory::Entry>> App::ForgetMemory(const std::string& id) {
  auto ag = agent();
  if (!ag) return {{}, Error("尚未配置")};
  auto store = ag->Tools()->Memory();
  if (!store) return {{}, Error("记忆功能不可用")};
  auto st = store->Forget(id);
  return {store->List(), st ? std::nullopt : std::optional<Error>(st.error())};
}

WithError<std::vector<memory::Entry>> App::ClearMemories() {
  auto ag = agent();
  if (!ag) return {{}, Error("尚未配置")};
  auto store = ag->Tools()->Memory();
  if (!store) return {{}, Error("记忆功能不可用")};
  auto st = store->Clear();
  return {store->List(), st ? std::nullopt : std::optional<Error>(st.error())};
}

// The agent's own skills root wins when it is non-empty; otherwise the path is joined from the
// policy's workspace, ".mirelko" and "skills". An empty result means no directory can be chosen,
// and every caller below stops on it.
std::string App::skillsRoot() {
  if (auto ag = agent()) {
    std::string root = ag->Tools()->SkillsRoot();
    if (!root.empty()) return root;
  }
  std::string ws = policy_->Workspace();
  if (ws.empty()) return {};
  return paths::join(ws, ".mirelko", "skills");
}

std::vector<skills::SkillEntry> App::Skills() {
  std::string root = skillsRoot();
  if (root.empty()) return {};
  std::vector<skills::SkillEntry> out;
  // Only the first member of LoadDir's result is turned into entries.
  for (const auto& s : skills::LoadDir(root).first) out.push_back(skills::ToEntry(s));
  return out;
}

void App::SetSkillHostsForTest(std::string api_base, std::string archive_base) {
  skill_api_base_ = std::move(api_base);
  skill_archive_base_ = std::move(archive_base);
}

WithError<std::vector<skills::SkillEntry>> App::InstallSkill(const std::string& source) {
  std::string root = skillsRoot();
  if (root.empty()) return {Skills(), Error("无法确定技能目录")};
  auto parsed = skills::ParseSource(source);
  if (!parsed) return {Skills(), parsed.error()};
  // Each progress line from the installer reaches the page as a SkillInstallChunk while the
  // install runs.
  auto installer = skills::NewInstaller([this](const std::string& line) { emit(SkillInstallChunk(line)); });
  // Hosts set by SetSkillHostsForTest replace the installer's own only when non-empty, so an empty
  // string keeps the installer's default.
  if (!skill_api_base_.empty()) installer->Hosts.api_base = skill_api_base_;
  if (!skill_archive_base_.empty()) installer->Hosts.archive_base = skill_archive_base_;
  // The install is bounded by timings_.skillInstall, and the context is cancelled once Install
  // returns, whether it succeeded or not.
  ContextPtr ctx = appContext()->with_timeout(timings_.skillInstall);
  auto installed = installer->Install(ctx, root, *parsed);
  ctx->cancel();
  return {Skills(), installed ? std::nullopt : std::optional<Error>(installed.error())};
}

WithError<std::vector<skills::SkillEntry>> App::RemoveSkill(const std::string& name) {
  std::string root = skillsRoot();
  if (root.empty()) return {Skills(), Error("无法确定技能目录")};
  auto st = skills::Remove(root, name);
  return {Skills(), st ? std::nullopt : std::optional<Error>(st.error())};
}

Status App::RevealSkills() {
  std::string root = skillsRoot();
  if (root.empty()) return fail("无法确定技能目录");
  // The directory is created with mode 0755 before it is revealed, because RevealInExplorer fails
  // on a path that does not exist.
  TRY(make_dirs(root, 0755));
  return RevealInExplorer(root);
}

}  // namespace quorrin::app
