// How a tool is named and drawn in the trace of a turn.
import { Edit, File, Globe, Info, List, Search, Terminal, Zap, type LucideIcon } from "lucide-react";

const table: Record<string, { verb: string; icon: LucideIcon }> = {
  read: { verb: "读取", icon: File },
  read_file: { verb: "读取", icon: File },
  write: { verb: "写入", icon: File },
  edit: { verb: "编辑", icon: Edit },
  glob: { verb: "查找文件", icon: Search },
  grep: { verb: "搜索内容", icon: Search },
  shell: { verb: "运行命令", icon: Terminal },
  system_info: { verb: "查询系统", icon: Info },
  todo_write: { verb: "更新任务清单", icon: List },
  web_fetch: { verb: "抓取网页", icon: Globe },
};

export function toolVerb(tool: string): string {
  const row = table[tool];
  if (row) return row.verb;
  const at = tool.lastIndexOf("__");
  return at >= 0 ? tool.slice(at + 2) : tool;
}

export function toolIcon(tool: string): LucideIcon {
  return table[tool]?.icon ?? Zap;
}

/** The distinct values in first-seen order. */
export function distinct(values: string[]): string[] {
  return [...new Set(values)];
}
