/*
 * Implements the permission policy that every tool consults: sandbox mode, approval policy,
 * workspace, cache folders and a private temporary folder made on demand, all behind one
 * reader-writer lock. CheckPath turns a path given relative to the workspace into an absolute one.
 * Outside full access it then refuses the path first by its lexical position (ConfineLexically)
 * and then by where links actually lead. Allows hides the shell and the mutating tools in
 * read-only mode, and the destructor removes the temporary folder if TempDir made one.
 */
#include "tools/policy.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {

// Refusals from CheckPath and ConfineLexically wrap this sentinel, so callers can tell a sandbox
// refusal from other path errors.
const Error ErrSandboxDenied = Error::sentinel("沙箱策略拒绝");

const std::set<std::string>& MutatingTools() {
  static const std::set<std::string> names = {"write", "edit", "multi_edit", "apply_patch", "run_tests"};
  return names;
}

namespace {

// A blank dir means the current directory. If that, or the absolute form, cannot be obtained, the
// best string so far is returned instead of failing.
std::string resolveWorkspace(const std::string& dir) {
  std::string d = dir;
  if (trim(d).empty()) {
    auto wd = paths::cwd();
    if (!wd) return dir;
    d = *wd;
  }
  auto a = paths::abs(d);
  if (!a) return d;
  return *a;
}

// A relative path leaves its base only when it is ".." or starts with ".." followed by the style's
// separator. For example, "../x" escapes, while "..foo" names an entry inside the base.
bool escapes(const std::string& rel, paths::PathStyle style) {
  return rel == ".." || (rel.size() >= 3 && rel.compare(0, 2, "..") == 0 && rel[2] == paths::separator(style));
}

Error deniedOutside(const std::string& abs, const std::string& ws) {
  return Error::wrapped(fmt::format("{}：{} 不在工作区 {} 内", ErrSandboxDenied.text(), abs, ws), ErrSandboxDenied);
}

}  // namespace

Policy::Policy(const std::string& workspace)
    : sandbox_(kWorkspaceWrite),
      approval_("ask"),
      workspace_(resolveWorkspace(workspace)),
      cache_dirs_(DefaultCacheDirs()) {}

Policy::~Policy() {
  // Nothing is removed when TempDir was never called or never succeeded.
  if (temp_dir_.empty()) return;
  // remove_all does not follow links: a link a command left there pointing
  // elsewhere is removed, not what it points to.
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(temp_dir_, ec);
}

std::shared_ptr<Policy> NewPolicy(const std::string& workspace) { return std::make_shared<Policy>(workspace); }

SandboxMode Policy::Sandbox() const {
  std::shared_lock lock(mu_);
  return sandbox_;
}

ApprovalPolicy Policy::Approval() const {
  std::shared_lock lock(mu_);
  return approval_;
}

std::string Policy::Workspace() const {
  std::shared_lock lock(mu_);
  return workspace_;
}

// Both values change under a single exclusive lock.
void Policy::Set(const SandboxMode& sandbox, const ApprovalPolicy& approval) {
  std::unique_lock lock(mu_);
  sandbox_ = sandbox;
  approval_ = approval;
}

void Policy::SetWorkspace(const std::string& dir) {
  // The path is resolved before the lock is taken, so file-system calls do not block readers of
  // the policy.
  std::string resolved = resolveWorkspace(dir);
  std::unique_lock lock(mu_);
  workspace_ = std::move(resolved);
}

// Outside read-only every tool is allowed. In read-only mode the name alone decides, so a provider
// tool named like a mutating built-in is hidden as well.
bool Policy::Allows(const std::string& tool) const {
  if (Sandbox() != kReadOnly) return true;
  if (tool == "shell") return false;
  return MutatingTools().count(tool) == 0;
}

Result<std::string> Policy::CheckPath(const std::string& path) const {
  std::string p = trim(path);
  std::string ws = Workspace();
  // A relative path is joined to the workspace. Surrounding spaces were trimmed first, so " a.txt"
  // means "a.txt".
  if (!paths::is_abs(p) && !ws.empty()) p = paths::join(ws, p);
  auto abs = paths::abs(p);
  if (!abs) return fail(Error::wrapped(fmt::format("无法解析路径 {}: {}", quote(p), abs.error().text()), abs.error()));
  // Full access skips both confinement checks but still returns the absolute path.
  if (Sandbox() == kDangerFullAccess) return *abs;
  TRY(ConfineLexically(*abs, ws));
  // A link inside the workspace must not lead outside it, also one whose
  // target does not exist yet (a write would create that target).
  std::string real_ws = resolve_links(ws);
  std::string real_path = resolve_links(*abs);
  // Both sides are resolved, so a workspace reached through a link still contains its own files.
  auto real_rel = paths::rel(real_ws, real_path);
  // A failed relative path is refused as outside too, and the message names the lexical path, not
  // the resolved one.
  if (!real_rel || escapes(*real_rel, paths::kNativeStyle)) return fail(deniedOutside(*abs, ws));
  return *abs;
}

Status ConfineLexically(const std::string& abs, const std::string& ws, paths::PathStyle style) {
  // No relative path between them: another drive or share on Windows, no
  // workspace at all anywhere.
  auto rel = ws.empty() ? Result<std::string>(fail("no workspace")) : paths::rel(ws, abs, style);
  if (!rel) {
    return fail(Error::wrapped(fmt::format("{}：{} 与工作区 {} 不在同一卷", ErrSandboxDenied.text(), abs, ws),
                               ErrSandboxDenied));
  }
  // The lexical check needs no file-system access, so it also judges paths that do not exist yet.
  if (escapes(*rel, style)) return fail(deniedOutside(abs, ws));
  return {};
}

std::string Policy::ShellDir() const {
  // In full access, commands start in the process's working directory when it can be read, and
  // otherwise in the workspace.
  if (Sandbox() == kDangerFullAccess) {
    if (auto wd = paths::cwd()) return *wd;
  }
  return Workspace();
}

std::vector<std::string> Policy::CacheDirs() const {
  std::shared_lock lock(mu_);
  return cache_dirs_;
}

void Policy::SetCacheDirs(std::vector<std::string> dirs) {
  std::unique_lock lock(mu_);
  cache_dirs_ = std::move(dirs);
}

// The exclusive lock is held across creation, so concurrent first calls make one folder. A failure
// leaves temp_dir_ empty, and the next call tries again.
Result<std::string> Policy::TempDir() {
  std::unique_lock lock(mu_);
  if (!temp_dir_.empty()) return temp_dir_;
  auto made = make_private_temp_dir("quorrin-agent-");
  if (!made) return fail(Error::wrap("the agent's temporary folder", made.error()));
  temp_dir_ = *made;
  return temp_dir_;
}

std::string ExpandCacheDir(const std::string& dir) {
  std::string d = trim(dir);
  // Only "~" and "~/..." are expanded, while "~user" stays as written and then fails the absolute
  // check. For example, with HOME=/home/u, "~/.npm" becomes "/home/u/.npm".
  if (d == "~" || d.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME yields "", which callers treat as no folder.
    if (home == nullptr || *home == '\0') return {};
    d = std::string(home) + d.substr(1);
  }
  if (!paths::is_abs(d)) return {};
  auto a = paths::abs(d);
  return a ? *a : std::string();
}

std::vector<std::string> DefaultCacheDirs() {
  std::vector<std::string> out;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // XDG_CACHE_HOME is used only when it is absolute, and ~/.cache otherwise. Folders that cannot
  // be expanded are left out, so the list may be empty.
  std::string cache = xdg != nullptr && paths::is_abs(xdg) ? std::string(xdg) : ExpandCacheDir("~/.cache");
  if (!cache.empty()) out.push_back(cache);
  std::string npm = ExpandCacheDir("~/.npm");
  if (!npm.empty()) out.push_back(npm);
  return out;
}

}  // namespace quorrin::tools
