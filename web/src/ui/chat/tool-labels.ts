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

/**
 * A call's arguments. Saved conversations keep only the head of long
 * arguments (and may put a note before the first step's), so when the text
 * is not whole JSON its leading string fields are still read.
 */
function parseArgs(input: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(input);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    const out: Record<string, unknown> = {};
    for (const m of input.matchAll(/"(\w+)"\s*:\s*"((?:[^"\\]|\\.)*)/g)) {
      try {
        out[m[1]] ??= JSON.parse(`"${m[2]}"`);
      } catch {
        out[m[1]] ??= m[2];
      }
    }
    return out;
  }
}

/**
 * What a tool call does, in the words the approval dialog uses: a sentence,
 * and for `shell` the command line itself.
 */
export function describeCall(tool: string, input: string): { sentence: string; command: string } {
  const a = parseArgs(input);
  const str = (k: string) => (typeof a[k] === "string" ? (a[k] as string) : "");
  switch (tool) {
    case "shell":
      return { sentence: "在工作区运行一条命令", command: str("command") };
    case "write":
      return { sentence: `写入文件 ${str("file_path")}`, command: "" };
    case "edit":
      return { sentence: `修改文件 ${str("file_path")}`, command: "" };
    case "multi_edit": {
      const edits = Array.isArray(a.edits) ? (a.edits as { file_path?: unknown }[]) : [];
      const files = distinct(edits.map((e) => (typeof e?.file_path === "string" ? e.file_path : "")));
      return {
        sentence: files.length === 1 ? `对文件 ${files[0]} 做 ${edits.length} 处修改` : `修改 ${files.length} 个文件`,
        command: "",
      };
    }
    case "apply_patch":
      return { sentence: "对工作区应用一个补丁", command: "" };
    case "read":
      return { sentence: `读取文件 ${str("file_path")}`, command: "" };
    case "ls":
      return { sentence: `列出目录 ${str("path") || "（工作区）"}`, command: "" };
    case "grep":
    case "glob":
      return { sentence: `在工作区中查找 ${str("pattern")}`, command: "" };
    case "run_tests":
      return { sentence: "运行项目的测试", command: "" };
    case "web_fetch":
      return { sentence: `获取网页 ${str("url")}`, command: "" };
    case "todo_write":
      return { sentence: "更新待办清单", command: "" };
    default:
      return { sentence: `调用工具 ${tool}`, command: "" };
  }
}

/** Arguments as indented JSON, or as they came when they are not JSON. */
export function prettyArgs(input: string): string {
  try {
    return JSON.stringify(JSON.parse(input), null, 2);
  } catch {
    return input;
  }
}
