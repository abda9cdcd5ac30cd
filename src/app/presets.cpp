/*
 * Holds the permission preset table and maps a sandbox and approval pair back to a preset and to
 * who approves tool calls. Rows are searched in table order, and no two rows share a pair.
 */
#include "app/presets.hpp"

namespace quorrin::app {

const std::vector<PermissionPreset>& PermissionPresets() {
  // The "auto" row shares danger-full-access with the full-access row and differs only in asking,
  // so its approval value alone tells them apart.
  static const std::vector<PermissionPreset> table = {
      {"read-only", "仅可查看", "只能读取文件与查看系统信息，不能执行任何命令。", "read-only", "ask", false, false,
       false},
      {"workspace-write", "工作区内修改", "可以在工作区目录内执行命令与读取文件。", "workspace-write", "ask", false,
       false, false},
      {"danger-full-access", "完全权限", "不限制工作目录，也不再逐步确认，可直接执行敏感操作。",
       "danger-full-access", "never", false, false, true},
      {"auto", "Auto review", "无沙箱运行；每次工具调用前由同一模型审查。", "danger-full-access", "ask", true, true,
       true},
  };
  return table;
}

// Returns a pointer into the static table, valid for the program's life, or nullptr for an unknown
// id.
const PermissionPreset* FindPreset(const std::string& id) {
  for (const auto& p : PermissionPresets())
    if (p.id == id) return &p;
  return nullptr;
}

PermissionPreset PresetFor(const std::string& sandbox, const std::string& approval) {
  for (const auto& p : PermissionPresets())
    if (p.sandbox == sandbox && p.approval == approval) return p;
  return PermissionPreset{"custom", "自定义", "当前的沙箱与审批组合不匹配任何预设。", sandbox, approval, false, false,
                          false};
}

ApprovalRoute RouteApproval(const std::string& sandbox, const std::string& approval) {
  // With ("danger-full-access","ask"), the pair matches the auto row and the model reviews. With
  // ("workspace-write","ask"), the user is asked. Any pair with "never" asks no one.
  if (approval != "ask") return ApprovalRoute::allow;
  if (PresetFor(sandbox, approval).id == "auto") return ApprovalRoute::askModel;
  return ApprovalRoute::askUser;
}

}  // namespace quorrin::app
