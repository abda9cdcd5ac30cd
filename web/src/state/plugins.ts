// The plugin catalogue and the pure rules of the plugin panel: which
// entries are offered, what installing one sends, how a typed command is
// split, and how the tool catalogue is grouped.
import type { MCPServerStatus, ToolInfo } from "../api/generated";

export type Runtime = "npx" | "uvx";

export interface CatalogueEntry {
  id: string;
  name: string;
  description: string;
  /** The server's name once installed (the prefix of its tools). */
  server: string;
  command: Runtime;
  /** Arguments as listed; "workspace" stands for the workspace path. */
  args: string[];
  needsWorkspace: boolean;
  note: string;
}

/** Stands for the workspace path in a catalogue entry's arguments. */
export const WORKSPACE_ARG = "workspace";

const entry = (
  id: string,
  name: string,
  description: string,
  server: string,
  line: string,
  needsWorkspace = false,
  note = "",
): CatalogueEntry => {
  const [command, ...args] = line.split(" ");
  return { id, name, description, server, command: command as Runtime, args, needsWorkspace, note };
};

export const CATALOGUE: readonly CatalogueEntry[] = [
  entry(
    "filesystem",
    "文件系统",
    "在指定目录内读写文件，比通用 shell 更安全。",
    "filesystem",
    "npx -y @modelcontextprotocol/server-filesystem workspace",
    true,
  ),
  entry(
    "memory",
    "长期记忆",
    "一个由服务器保管的知识图谱，跨机器、跨会话记住事实。",
    "memory",
    "npx -y @modelcontextprotocol/server-memory",
  ),
  entry(
    "thinking",
    "顺序思考",
    "让模型把推理拆成可检查的步骤，适合复杂排查。",
    "thinking",
    "npx -y @modelcontextprotocol/server-sequential-thinking",
  ),
  entry("fetch", "网页抓取", "抓取网页并转成 Markdown 返回，适合读文档。", "fetch", "uvx mcp-server-fetch"),
  entry("time", "时间与时区", "查询当前时间并做时区换算。", "time", "uvx mcp-server-time"),
  entry(
    "git",
    "Git 仓库",
    "读取指定仓库的提交历史、差异与分支。",
    "git",
    "uvx mcp-server-git --repository workspace",
    true,
  ),
  entry(
    "playwright",
    "浏览器自动化",
    "用真实浏览器开页面、点元素、截图。",
    "browser",
    "npx -y @playwright/mcp@latest",
    false,
    "首次运行会下载浏览器内核，可能需要几分钟。",
  ),
  entry(
    "chrome",
    "Chrome 调试",
    "接管本地 Chrome：看网络请求、取控制台报错、跑脚本。",
    "chrome",
    "npx -y chrome-devtools-mcp@latest",
  ),
  entry("context7", "库文档检索", "按需拉取框架和库的最新官方文档片段。", "context7", "npx -y @upstash/context7-mcp"),
  entry(
    "everything",
    "参考服务",
    "MCP 官方参考实现，带一批示例工具。用来验证接线是否正常。",
    "demo",
    "npx -y @modelcontextprotocol/server-everything",
    false,
    "这是给开发者试接口用的，工具本身没有实际用途。",
  ),
  entry("ddg", "网页搜索", "DuckDuckGo 搜索，不需要任何密钥。", "search", "uvx duckduckgo-mcp-server"),
  entry(
    "markitdown",
    "文档转换",
    "把 PDF、Word、Excel、PPT 转成 Markdown 再交给模型读。",
    "docs",
    "uvx markitdown-mcp",
    false,
    "微软出品。装了它，模型就能读你丢进去的 Office 文档和 PDF。",
  ),
  entry(
    "browsermcp",
    "接管真实浏览器",
    "操作你自己那个已登录的 Chrome，而不是另开一个干净的。",
    "realbrowser",
    "npx -y @browsermcp/mcp@latest",
    false,
    "需要在 Chrome 里装 Browser MCP 扩展并点一下连接。",
  ),
  entry(
    "docker",
    "Docker 容器",
    "列出、查看、启停本机的 Docker 容器与镜像。",
    "docker",
    "uvx mcp-server-docker",
    false,
    "需要 Docker Desktop 已经启动。",
  ),
  entry(
    "serena",
    "代码语义索引",
    "基于语言服务器做符号级查找与编辑，比纯文本搜索准。",
    "serena",
    "uvx --from git+https://github.com/oraios/serena serena start-mcp-server --context ide-assistant",
    false,
    "首次运行会从 GitHub 拉取并安装，可能需要几分钟。",
  ),
];

/** The catalogue minus the entries whose server is already installed. */
export function availableEntries(
  servers: Pick<MCPServerStatus, "name">[],
  catalogue: readonly CatalogueEntry[] = CATALOGUE,
): CatalogueEntry[] {
  const installed = new Set(servers.map((s) => s.name));
  return catalogue.filter((e) => !installed.has(e.server));
}

/** The arguments sent for an entry: "workspace" becomes the trimmed path, or is dropped without one. */
export function entryArgs(e: Pick<CatalogueEntry, "args">, workspace: string): string[] {
  const ws = workspace.trim();
  return e.args.flatMap((a) => (a === WORKSPACE_ARG ? (ws ? [ws] : []) : [a]));
}

export type InstallPlan = { error: string } | { name: string; command: string; args: string[] };

/** What installing an entry does: the call's arguments, or the reason it cannot run. */
export function planInstall(e: CatalogueEntry, workspace: string, runtimes: Record<string, string>): InstallPlan {
  if (e.needsWorkspace && !workspace.trim()) return { error: `${e.name}需要先在工作目录选择器里指定一个目录` };
  if (!runtimes[e.command]) return { error: `${e.name}需要 ${e.command}，当前没有找到它` };
  return { name: e.server, command: e.command, args: entryArgs(e, workspace) };
}

/** A typed command: the program and its arguments, split at blanks. */
export function splitCommand(line: string): { command: string; args: string[] } {
  const [command = "", ...args] = line.trim().split(/\s+/).filter(Boolean);
  return { command, args };
}

export function commandLine(command: string, args: string[]): string {
  return [command, ...args].join(" ");
}

export interface ToolGroup {
  provider: string;
  tools: ToolInfo[];
}

/** The catalogue grouped by provider in first-seen order; an empty provider counts as "builtin". */
export function groupTools(catalog: ToolInfo[]): ToolGroup[] {
  const groups = new Map<string, ToolInfo[]>();
  for (const t of catalog) {
    const key = t.provider || "builtin";
    const list = groups.get(key);
    if (list) list.push(t);
    else groups.set(key, [t]);
  }
  return [...groups].map(([provider, tools]) => ({ provider, tools }));
}

/** Groups start expanded when the whole catalogue has at most this many tools. */
export const EXPAND_ALL_MAX = 24;

/** A folded group's preview: its first five names, and " · …" when there are more. */
export function groupPreview(tools: ToolInfo[]): string {
  const names = tools.slice(0, 5).map((t) => t.name);
  return names.join(" · ") + (tools.length > 5 ? " · …" : "");
}

/** The catalogue tools of one server. */
export function serverTools(catalog: ToolInfo[], server: string): ToolInfo[] {
  return catalog.filter((t) => t.provider === `mcp:${server}`);
}

export const STATE_TAGS: Record<string, string> = { connected: "已连接", connecting: "连接中", failed: "启动失败" };

export function serverStateTag(state: string): string {
  return STATE_TAGS[state] ?? "已停用";
}
