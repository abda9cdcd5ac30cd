// Permission presets, workspace and agent modes.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/prefs.hpp"
#include "platform/reveal.hpp"
#include "tools/registry.hpp"
#include "tools/sandbox.hpp"
#include "tools/todo.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

// Full access means exactly the kDangerFullAccess sandbox. It sets the MCP root and decides
// whether a preset change rescales the servers.
bool App::fullAccess() const { return policy_->Sandbox() == tools::kDangerFullAccess; }

PermissionSnapshot App::permissionSnapshot() {
  PermissionSnapshot s;
  s.presets = PermissionPresets();
  s.current = PresetFor(policy_->Sandbox(), policy_->Approval());
  {
    std::lock_guard lock(mu_);
    s.defaultPreset = defaultPreset_;
  }
  s.workspace = policy_->Workspace();
  s.shellIsSandboxed = tools::KernelSandboxAvailable();
  s.sandboxNote = tools::SandboxSummaryForUser(*policy_);
  s.readOnlyWithoutAsking = readOnlyWithoutAsking(s.current.id);
  s.mcpScope = mcp_.Scope();
  if (auto ag = agent()) s.todos = ag->Tools()->Todos()->Snapshot();
  return s;
}

PermissionSnapshot App::Permissions() { return permissionSnapshot(); }

WithError<PermissionSnapshot> App::SetPermission(const std::string& id) {
  const PermissionPreset* row = FindPreset(id);
  if (!row) return {permissionSnapshot(), Error(fmt::format("未知的权限预设 {}", quote(id)))};
  bool before = fullAccess();
  // What the user allowed for a conversation was allowed under the old
  // preset; a new one starts asking afresh.
  bool changed = PresetFor(policy_->Sandbox(), policy_->Approval()).id != row->id;
  // Rules are cleared before the policy changes and saved after it, so the stored rules match the
  // new preset.
  if (changed) sessionRules_.Clear();
  policy_->Set(row->sandbox, row->approval);
  if (changed) persistSessionRules();
  bool after = fullAccess();
  // MCP servers are rescaled in the background only when full access flips, for example on a move
  // to the full-access preset from any other, and not between two presets on the same side.
  if (before != after) background_.Start([this] { mcp_.ScaleToPolicy(mcpRoot()); });
  return {permissionSnapshot(), std::nullopt};
}

// An explicit choice stored for the preset id wins. Otherwise only presets whose sandbox is
// kWorkspaceWrite run read-only actions without asking, and an unknown id gives false.
bool App::readOnlyWithoutAsking(const std::string& presetID) {
  {
    std::lock_guard lock(mu_);
    if (auto it = readOnlyAuto_.find(presetID); it != readOnlyAuto_.end()) return it->second;
  }
  const PermissionPreset* row = FindPreset(presetID);
  return row && row->sandbox == tools::kWorkspaceWrite;
}

PermissionSnapshot App::SetReadOnlyWithoutAsking(bool on) {
  // The choice is keyed by the preset now in force, not by the default preset.
  std::string id = PresetFor(policy_->Sandbox(), policy_->Approval()).id;
  {
    std::lock_guard lock(mu_);
    readOnlyAuto_[id] = on;
  }
  persistPrefs();
  return permissionSnapshot();
}

WithError<PermissionSnapshot> App::SetDefaultPermission(const std::string& id) {
  const PermissionPreset* row = FindPreset(id);
  if (!row) return {permissionSnapshot(), Error(fmt::format("未知的权限预设 {}", quote(id)))};
  // A session-only preset is refused here, because the default is persisted.
  if (row->sessionOnly) return {permissionSnapshot(), Error(fmt::format("{} 只能用于当前会话", row->name))};
  {
    std::lock_guard lock(mu_);
    defaultPreset_ = row->id;
  }
  persistPrefs();
  return {permissionSnapshot(), std::nullopt};
}

WithError<PermissionSnapshot> App::SetWorkspace(const std::string& path) {
  auto resolved = ResolveWorkspace(path);
  if (!resolved) return {permissionSnapshot(), Error::wrapped("工作目录无效：" + resolved.error().text(), resolved.error())};
  policy_->SetWorkspace(*resolved);
  persistPrefs();
  std::string ws = policy_->Workspace();
  // ws is captured by value, so the servers retarget to the workspace just set. fullAccess is read
  // when the task runs.
  background_.Start([this, ws] { mcp_.Retarget({ws, fullAccess()}); });
  return {permissionSnapshot(), std::nullopt};
}

WithError<PermissionSnapshot> App::PickWorkspace() {
  auto h = host();
  if (!h) return {permissionSnapshot(), Error("当前环境不支持目录选择")};
  auto chosen = h->ChooseDirectory(policy_->Workspace(), "选择工作目录", true);
  if (!chosen) return {permissionSnapshot(), chosen.error()};
  // A blank choice changes nothing and returns no error.
  if (trim(*chosen).empty()) return {permissionSnapshot(), std::nullopt};
  return SetWorkspace(*chosen);
}

Status App::RevealInExplorer(const std::string& path) {
  if (trim(path).empty()) return fail("路径为空");
  // CheckPath yields the absolute path the policy accepts, and a refused path returns its error.
  TRY_ASSIGN(std::string abs, policy_->CheckPath(path));
  std::error_code ec;
  auto st = std::filesystem::status(abs, ec);
  // A path that status reports as missing becomes an error even when ec is clear, so the file
  // manager is never started on it.
  if (!ec && !std::filesystem::exists(st)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) {
    Error cause(fmt::format("stat {}: {}", abs, ec.message()));
    return fail(Error::wrapped(fmt::format("无法访问 {}：{}", abs, cause.text()), cause));
  }
  auto started = platform::revealPath(abs, std::filesystem::is_directory(st));
  if (!started) return fail(Error::wrapped("无法打开文件管理器：" + started.error().text(), started.error()));
  return {};
}

Status App::OpenWorkspace() {
  std::string ws = policy_->Workspace();
  if (ws.empty()) return fail("尚未设置工作目录");
  return RevealInExplorer(ws);
}

// The shell is on for every sandbox except kReadOnly.
bool App::ShellEnabled() { return policy_->Sandbox() != tools::kReadOnly; }

// The modes are stored and the agent is taken under the same lock, then persisted and applied
// outside it. Without an agent the modes are only stored, and the answer is always "ok".
std::string App::SetAgentModes(bool selfTest, bool plan, bool review, bool collab) {
  const agent::Modes modes{selfTest, plan, review, collab};
  std::shared_ptr<agent::Agent> ag;
  {
    std::lock_guard lock(mu_);
    modes_ = modes;
    ag = ag_;
  }
  persistPrefs();
  if (ag) applyModes(ag, modes);
  return "ok";
}

std::map<std::string, bool> App::AgentModes() {
  std::lock_guard lock(mu_);
  return {{"selfTest", modes_.SelfTest}, {"plan", modes_.Plan}, {"review", modes_.Review}, {"collab", modes_.Collab}};
}

}  // namespace quorrin::app
