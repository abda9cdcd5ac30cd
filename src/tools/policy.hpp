// The permission policy: sandbox mode, approval policy and workspace.
// Thread-safe; read by every tool at call time.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <set>
#include <vector>

#include "util/error.hpp"
#include "util/paths.hpp"

namespace quorrin::tools {

using SandboxMode = std::string;     // "read-only", "workspace-write", "danger-full-access"
using ApprovalPolicy = std::string;  // "ask", "never"

inline const SandboxMode kReadOnly = "read-only";
inline const SandboxMode kWorkspaceWrite = "workspace-write";
inline const SandboxMode kDangerFullAccess = "danger-full-access";

// "沙箱策略拒绝"
extern const Error ErrSandboxDenied;

// The tools the read-only sandbox hides (with "shell").
const std::set<std::string>& MutatingTools();

// The lexical rule of CheckPath for an absolute, cleaned path spelled in
// `style`: nothing when it lies in the workspace; else the refusal, for
// another volume (no relative path can be formed, as from another drive on
// Windows, or with no workspace) or for a path outside. Names compare as
// the style's system compares them.
Status ConfineLexically(const std::string& abs, const std::string& workspace,
                        paths::PathStyle style = paths::kNativeStyle);

class Policy {
 public:
  // sandbox "workspace-write", approval "ask", workspace resolved: empty
  // means the working directory; made absolute and cleaned.
  explicit Policy(const std::string& workspace = "");
  // Removes the private temporary folder, if one was made.
  ~Policy();
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  SandboxMode Sandbox() const;
  ApprovalPolicy Approval() const;
  std::string Workspace() const;

  void Set(const SandboxMode& sandbox, const ApprovalPolicy& approval);
  void SetWorkspace(const std::string& dir);

  bool Allows(const std::string& tool) const;
  // Confines a path to the workspace (any path in full access). Returns the
  // lexical absolute path. Refusals wrap ErrSandboxDenied. Besides the
  // lexical check, a path whose resolved target (links followed through
  // every existing component, and a dangling last link to where it points)
  // lies outside the resolved workspace is refused the same way.
  Result<std::string> CheckPath(const std::string& path) const;
  std::string ShellDir() const;

  // Where confined commands may write besides the workspace and TempDir:
  // the folders build tools and package managers keep their caches in.
  // Starts as DefaultCacheDirs(); the application sets the user's list.
  std::vector<std::string> CacheDirs() const;
  void SetCacheDirs(std::vector<std::string> dirs);
  // The agent's private temporary folder (TMPDIR of its commands), made
  // on first use (mode 0700) under the system's temporary folder.
  Result<std::string> TempDir();

 private:
  mutable std::shared_mutex mu_;
  SandboxMode sandbox_;
  ApprovalPolicy approval_;
  std::string workspace_;
  std::vector<std::string> cache_dirs_;
  std::string temp_dir_;
};

// $XDG_CACHE_HOME (or ~/.cache) and ~/.npm.
std::vector<std::string> DefaultCacheDirs();
// A cache folder as the user wrote it: a leading "~/" is the home folder;
// "" when the result is not an absolute path.
std::string ExpandCacheDir(const std::string& dir);

std::shared_ptr<Policy> NewPolicy(const std::string& workspace);

}  // namespace quorrin::tools
