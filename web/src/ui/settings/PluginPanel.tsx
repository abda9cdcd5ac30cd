// "插件": the runtimes, the installed MCP servers, the catalogue and the
// manual add row.
import { AlertTriangle, Check, ChevronDown, ChevronRight, RefreshCw } from "lucide-react";
import { useMemo, useState } from "react";
import type { MCPServerStatus } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { usePluginsLoad } from "../../app/settings-hooks";
import {
  availableEntries,
  commandLine,
  serverStateTag,
  serverTools,
  type CatalogueEntry,
  type Runtime,
} from "../../state/plugins";
import { DeleteButton, Empty, ErrorLine, Group, PanelFrame, Switch, ToolList } from "./controls";

const RUNTIMES: { name: Runtime; from: string }[] = [
  { name: "npx", from: "Node.js" },
  { name: "uvx", from: "uv" },
];

const stateClass: Record<string, string> = { connected: " ok", connecting: " accent-tag", failed: " danger" };

function Runtimes() {
  const runtimes = useAppState((s) => s.panels.runtimes);
  return (
    <Group title="运行环境">
      <div className="runtime-marks">
        {RUNTIMES.map((r) => {
          const path = runtimes[r.name];
          return (
            <span
              key={r.name}
              className={`runtime-mark${path ? " found" : " missing"}`}
              title={path || `未找到 ${r.name}`}
            >
              {path ? <Check size={14} aria-hidden="true" /> : <AlertTriangle size={14} aria-hidden="true" />}
              <span className="mono">{r.name}</span>
              <span className="sr-only">{path ? `：${path}` : `：未找到 ${r.name}`}</span>
            </span>
          );
        })}
      </div>
      <p className="note">
        npx 随 Node.js 一起安装，uvx 随 uv 一起安装。只需装你要用的插件所需的那一个；装好后重新打开这个面板即可。
      </p>
    </Group>
  );
}

function ServerRow({ server }: { server: MCPServerStatus }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.plugin);
  const catalog = useAppState((s) => s.panels.catalog);
  const [open, setOpen] = useState(false);
  const tools = useMemo(() => serverTools(catalog, server.name), [catalog, server.name]);
  return (
    <li className="server-row">
      <div className="server-head">
        <Switch
          on={server.state !== "disabled"}
          label={`启用 ${server.name}`}
          disabled={busy}
          onChange={(on) => void ctl.panels.plugins.setServerEnabled(server.name, on)}
        />
        <span className={`tag${stateClass[server.state] ?? ""}`}>{serverStateTag(server.state)}</span>
        <span className="server-name">{server.name}</span>
        <span className="server-command mono">{commandLine(server.command, server.args)}</span>
        {server.toolCount > 0 && (
          <button type="button" className="btn ghost small" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
            {server.toolCount} 个工具{" "}
          </button>
        )}
        <DeleteButton label="删除这个插件" disabled={busy} onClick={() => void ctl.panels.plugins.removeServer(server.name)} />
      </div>
      {server.error && <div className="server-error mono">{server.error}</div>}
      {open && <ToolList tools={tools} />}
    </li>
  );
}

function EntryCard({ entry }: { entry: CatalogueEntry }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.plugin);
  const runtimes = useAppState((s) => s.panels.runtimes);
  const missing = !runtimes[entry.command];
  return (
    <li className="entry-card">
      <div className="entry-head">
        <span className="entry-name">{entry.name}</span>
        {entry.needsWorkspace && <span className="tag accent-tag">需工作目录</span>}
        {missing && (
          <span className="tag warn-tag" title={`需要 ${entry.command}`}>
            缺少 {entry.command}
          </span>
        )}
        <button
          type="button"
          className="btn small push"
          disabled={busy || missing}
          onClick={() => void ctl.panels.plugins.installEntry(entry)}
        >
          安装
        </button>
      </div>
      <p className="entry-desc">{entry.description}</p>
      <code className="entry-command">{commandLine(entry.command, entry.args)}</code>
      {entry.note && <p className="entry-note">{entry.note}</p>}
    </li>
  );
}

function ManualAdd() {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.plugin);
  const servers = useAppState((s) => s.panels.servers);
  const result = useAppState((s) => s.panels.errors.plugin);
  const toolCount = useAppState((s) => s.panels.catalog.length);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const ready = !!name.trim() && !!command.trim() && !busy;
  const add = async () => {
    if (!ready) return;
    if (await ctl.panels.plugins.addServer(name, command)) {
      setName("");
      setCommand("");
    }
  };
  return (
    <Group
      title="手动添加"
      description="任何 MCP 服务器都可以加进来。命令按空格拆开：第一个词是程序，其余是参数。"
      tools={
        <button
          type="button"
          className="icon-btn"
          title="重新连接全部插件"
          aria-label="重新连接全部插件"
          disabled={busy || servers.length === 0}
          onClick={() => void ctl.panels.plugins.reconnectServers()}
        >
          <RefreshCw size={15} className={busy ? "spin" : ""} />
        </button>
      }
    >
      <div className="add-row">
        <input
          className="manual-name"
          value={name}
          aria-label="插件名称"
          placeholder="名称，例如 filesystem"
          onChange={(e) => setName(e.target.value)}
        />
        <input
          className="mono"
          value={command}
          aria-label="启动命令"
          placeholder="命令，例如 npx -y @modelcontextprotocol/server-filesystem C:\work"
          spellCheck={false}
          onChange={(e) => setCommand(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void add();
          }}
        />
        <button type="button" className="btn" disabled={!ready} onClick={() => void add()}>
          添加
        </button>
      </div>
      <ErrorLine text={result} />
      <ul className="notes">
        <li>插件以子进程方式运行，退出程序时会一并关闭。</li>
        <li>
          需要 API 密钥的服务无法在这里填写环境变量；可以手动编辑 <code className="inline">prefs.json</code> 里的{" "}
          <code className="inline">mcpServers[].env</code>。
        </li>
        <li>当前共有 {toolCount} 个可用工具。</li>
      </ul>
    </Group>
  );
}

export function PluginPanel() {
  const servers = useAppState((s) => s.panels.servers);
  const entries = useMemo(() => availableEntries(servers), [servers]);
  usePluginsLoad();
  return (
    <PanelFrame
      title="插件"
      intro="插件是外部的工具服务（MCP）。装好后，它们提供的工具会和内置工具一样出现在模型的工具列表里。"
    >
      <Runtimes />
      <Group title="已安装" description=" 停用只是关掉进程，命令和参数都会保留，随时可以再打开。 ">
        {servers.length === 0 ? (
          <Empty>还没有安装插件。下面的目录里挑一个就行。</Empty>
        ) : (
          <ul className="server-list card">
            {servers.map((s) => (
              <ServerRow key={s.name} server={s} />
            ))}
          </ul>
        )}
      </Group>
      <Group
        title="插件目录"
        description=" 一键安装的常见服务。标了「需工作目录」的，会把当前工作目录作为参数传进去。 "
      >
        {entries.length === 0 ? (
          <Empty>目录里的插件都已经装上了。</Empty>
        ) : (
          <ul className="entry-grid">
            {entries.map((e) => (
              <EntryCard key={e.id} entry={e} />
            ))}
          </ul>
        )}
      </Group>
      <ManualAdd />
    </PanelFrame>
  );
}
