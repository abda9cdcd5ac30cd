// The scripted MCP servers, their runtimes and the tool catalogue. Query
// flags: `panels=empty` (no servers), `runtimes=none`.
import type { MCPServerStatus, ToolInfo } from "../api/generated";
import { sleep, type Handlers } from "./mock-util";

const builtinTools: [string, string][] = [
  ["read", "Read a file with numbered lines."],
  ["write", "Create or overwrite a file."],
  ["edit", "Replace an exact piece of text in a file."],
  ["multi_edit", "Several exact replacements in one file, all or none."],
  ["apply_patch", "Apply a unified diff to files in the workspace."],
  ["ls", "List a directory."],
  ["glob", "Find files by glob pattern."],
  ["grep", "Search file contents by regular expression."],
  ["symbols", "Find where a symbol is defined and used."],
  ["shell", "Run a command in the detected shell."],
  ["run_tests", "Run the project's tests."],
  ["web_fetch", "Fetch a web page as text."],
  ["todo_write", "Keep the task list of this turn."],
  ["system_info", "Report the operating system, architecture and tools."],
  ["memory", "Keep a note that survives this conversation."],
  ["skill", "Work with installed Agent Skills."],
  ["subagent", "Delegate a side task to a sub-agent."],
  ["task", "Inspect background tasks."],
];

const fsTools: [string, string][] = [
  ["read_text_file", "Read the complete contents of a file as text."],
  ["write_file", "Create a new file or overwrite an existing one."],
  ["edit_file", "Make line-based edits to a text file."],
  ["create_directory", "Create a new directory or ensure it exists."],
  ["list_directory", "Get a detailed listing of all files and directories."],
  ["move_file", "Move or rename files and directories."],
  ["search_files", "Recursively search for files matching a pattern."],
  ["get_file_info", "Retrieve metadata about a file or directory."],
];

/** `agentReady`: the catalogue lists tools only while an agent could run them. */
export function pluginHandlers(params: URLSearchParams, agentReady: () => boolean): Handlers {
  const empty = params.get("panels") === "empty";
  let servers: (MCPServerStatus & { tools: [string, string][] })[] = empty
    ? []
    : [
        {
          name: "filesystem",
          command: "npx",
          args: ["-y", "@modelcontextprotocol/server-filesystem", "/home/me/project"],
          state: "connected",
          toolCount: fsTools.length,
          error: "",
          tools: fsTools,
        },
        {
          name: "time",
          command: "uvx",
          args: ["mcp-server-time"],
          state: "failed",
          toolCount: 0,
          error: 'exec: "uvx": executable file not found in $PATH',
          tools: [],
        },
        {
          name: "docs",
          command: "uvx",
          args: ["markitdown-mcp"],
          state: "disabled",
          toolCount: 0,
          error: "",
          tools: [],
        },
      ];
  const statuses = (): MCPServerStatus[] => servers.map(({ tools: _, ...s }) => ({ ...s }));
  const catalog = (): ToolInfo[] =>
    agentReady()
      ? [
          ...builtinTools.map(([name, description]) => ({ name, description, provider: "builtin" })),
          ...servers
            .filter((s) => s.state === "connected")
            .flatMap((s) =>
              s.tools.map(([name, description]) => ({
                name: `${s.name}__${name}`,
                description,
                provider: `mcp:${s.name}`,
              })),
            ),
        ]
      : [];

  const findServer = (name: string) => {
    const s = servers.find((x) => x.name === name);
    if (!s) throw new Error(`未找到名为 "${name}" 的服务器`);
    return s;
  };

  return {
    MCPServers: () => statuses(),
    PluginRuntimes: () =>
      params.get("runtimes") === "none"
        ? {}
        : { node: "/usr/bin/node", npx: "/usr/bin/npx", python3: "/usr/bin/python3" },
    AddMCPServer: async (name: string, command: string, args: string[]) => {
      await sleep(700);
      if (!name.trim() || !command.trim()) throw new Error("MCP 服务器需要名称和启动命令");
      if (/[\s_]/.test(name)) throw new Error("名称不能包含空格或下划线（会用于工具名前缀）");
      if (servers.some((s) => s.name === name)) throw new Error(`已存在名为 "${name}" 的服务器`);
      const ok = command === "npx";
      servers = [
        ...servers,
        {
          name,
          command,
          args,
          state: ok ? "connected" : "failed",
          toolCount: ok ? 3 : 0,
          error: ok ? "" : `exec: "${command}": executable file not found in $PATH`,
          tools: ok
            ? [
                ["echo", "Echoes back the input."],
                ["add", "Adds two numbers."],
                ["longRunningOperation", "Demonstrates a long running operation with progress updates."],
              ]
            : [],
        },
      ];
      return statuses();
    },
    SetMCPServerEnabled: async (name: string, enabled: boolean) => {
      await sleep(400);
      const s = findServer(name);
      s.state = enabled ? (s.tools.length > 0 || s.name === "filesystem" ? "connected" : "failed") : "disabled";
      s.toolCount = s.state === "connected" ? s.tools.length : 0;
      return statuses();
    },
    RemoveMCPServer: (name: string) => {
      findServer(name);
      servers = servers.filter((s) => s.name !== name);
      return statuses();
    },
    ReconnectMCPServers: async () => {
      await sleep(600);
      return statuses();
    },
    ToolCatalog: () => catalog(),
    ToolProviders: () => ["builtin", ...servers.filter((s) => s.state === "connected").map((s) => `mcp:${s.name}`)],
  };
}
