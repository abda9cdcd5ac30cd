// The permission policy: sandbox mode, approval policy and workspace.
// Thread-safe; read by every tool at call time.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <set>

#include "util/error.hpp"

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

class Policy {
 public:
  // sandbox "workspace-write", approval "ask", workspace resolved: empty
  // means the working directory; made absolute and cleaned.
  explicit Policy(const std::string& workspace = "");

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

 private:
  mutable std::shared_mutex mu_;
  SandboxMode sandbox_;
  ApprovalPolicy approval_;
  std::string workspace_;
};

std::shared_ptr<Policy> NewPolicy(const std::string& workspace);

}  // namespace quorrin::tools
