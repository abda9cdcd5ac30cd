// Permission presets: the named pairs of sandbox mode and approval policy
// the user chooses from, and the snapshot of the permission state the page
// redraws from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/change_log.hpp"
#include "tools/todo.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

struct PermissionPreset {
  std::string id;
  std::string name;
  std::string description;
  std::string sandbox;
  std::string approval;
  bool experimental = false;
  bool sessionOnly = false;
  bool confirm = false;

  bool operator==(const PermissionPreset&) const = default;
};
QUORRIN_RECORD(PermissionPreset, id, name, description, sandbox, approval, experimental, sessionOnly, confirm)

// The preset table, in display order.
const std::vector<PermissionPreset>& PermissionPresets();
const PermissionPreset* FindPreset(const std::string& id);
// The first row whose pair equals (sandbox, approval), else the custom row
// carrying the pair.
PermissionPreset PresetFor(const std::string& sandbox, const std::string& approval);

inline constexpr const char* kDefaultPresetID = "workspace-write";

// Who decides whether a tool call may run.
enum class ApprovalRoute {
  allow,     // nobody is asked: the approval policy is not "ask"
  askModel,  // the model reviews the call: the "auto" preset
  askUser,   // the page asks the user
};
// The route for a policy in `sandbox` mode with `approval` policy. Pure.
ApprovalRoute RouteApproval(const std::string& sandbox, const std::string& approval);

struct PermissionSnapshot {
  std::vector<PermissionPreset> presets;
  PermissionPreset current;
  std::string defaultPreset;
  std::string workspace;
  // Commands in "workspace-write" run under a kernel sandbox here.
  bool shellIsSandboxed = false;
  // One short line: what the current mode blocks outside the workspace and
  // who enforces it (the kernel, only the tools' checks, or nothing).
  std::string sandboxNote;
  std::vector<std::string> mcpScope;
  std::vector<tools::TodoItem> todos;
};
QUORRIN_RECORD(PermissionSnapshot, presets, current, QUORRIN_AS(defaultPreset, default), workspace, shellIsSandboxed,
               sandboxNote, mcpScope, todos)

}  // namespace quorrin::app
