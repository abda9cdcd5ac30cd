// "通用设置": streaming, theme, the default access mode, the connection,
// the tool catalogue, the agent modes, the conversation records, the version.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { useApp, useAppState } from "../../app/context";
import { useToolCatalogueAndModesLoad } from "../../app/settings-hooks";
import type { ModeKey } from "../../state/panel-general";
import { EXPAND_ALL_MAX, groupPreview, groupTools, type ToolGroup } from "../../state/plugins";
import { defaultPresetChoices } from "../../state/providers";
import type { Theme } from "../../state/types";
import { useConfirm } from "../common/confirm";
import { PanelFrame, Switch, ToolList } from "./controls";

const themes: { id: Theme; name: string; text: string }[] = [
  { id: "dark", name: "暗色", text: "深色背景，长时间盯着不刺眼。" },
  { id: "light", name: "亮色", text: "浅色背景，适合白天或投影。" },
  { id: "system", name: "跟随系统", text: "由操作系统的深浅色设置决定。" },
];

const modeRows: { key: ModeKey; title: string; text: string }[] = [
  {
    key: "selfTest",
    title: "自动自检",
    text: "改造代码后自动跑一遍测试。失败会把输出发回给模型，让它在同一轮里修好。",
  },
  { key: "plan", title: "计划模式", text: "多步任务先提出计划等你确认，再动手。拒绝时可以写上理由。" },
  { key: "review", title: "变更审查", text: "改完文件后把 diff 交给你确认。拒绝会把这个回合的改动全部还原。" },
  {
    key: "collab",
    title: "多 Agent 协作",
    text: "把任务拆成互不依赖的部分，交给并行运行的子代理；主代理负责统筹和最终答复。适合调研、多文件改造这类可以切开的工作。",
  },
];

function Row({ title, text, children }: { title: string; text?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-title">{title}</div>
        {text && <div className="setting-desc">{text}</div>}
      </div>
      {children}
    </div>
  );
}

function DefaultPreset() {
  const { ctl } = useApp();
  const snap = useAppState((s) => s.permissions);
  const choices = defaultPresetChoices(snap);
  return (
    <Row
      title="默认访问模式"
      text="程序每次启动时使用这个预设。这里不会改变当前会话正在使用的模式——那个在输入框下方切换。"
    >
      <select
        className="select"
        aria-label="默认访问模式"
        value={snap?.default ?? ""}
        disabled={choices.length === 0}
        onChange={(e) => void ctl.panels.general.setDefaultPermission(e.target.value)}
      >
        {choices.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
    </Row>
  );
}

function ToolGroupView({ group, open, onToggle }: { group: ToolGroup; open: boolean; onToggle: () => void }) {
  return (
    <li className={`tool-group${open ? " open" : ""}`}>
      <button type="button" className="tool-group-head" aria-expanded={open} onClick={onToggle}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span className="tool-provider mono">{group.provider}</span>
        <span className="tag">{group.tools.length} 个</span>
        {!open && <span className="tool-preview">{groupPreview(group.tools)}</span>}
      </button>
      {open && <ToolList tools={group.tools} />}
    </li>
  );
}

function ToolCatalogue() {
  const catalog = useAppState((s) => s.panels.catalog);
  const groups = useMemo(() => groupTools(catalog), [catalog]);
  const byDefault = catalog.length <= EXPAND_ALL_MAX;
  const [opened, setOpened] = useState<Record<string, boolean>>({});
  const isOpen = (g: ToolGroup) => opened[g.provider] ?? byDefault;
  const allOpen = groups.length > 0 && groups.every(isOpen);
  const setAll = (on: boolean) => setOpened(Object.fromEntries(groups.map((g) => [g.provider, on])));
  return (
    <div className="setting-row column">
      <div className="setting-row-head">
        <div className="setting-text">
          <div className="setting-title">可用工具</div>
          {catalog.length > 0 && (
            <div className="setting-desc">
              {" "}
              共 {catalog.length} 个工具 · {groups.length} 个来源{" "}
            </div>
          )}
        </div>
        {catalog.length > 0 && (
          <button type="button" className="btn small" onClick={() => setAll(!allOpen)}>
            {allOpen ? "全部收起" : "全部展开"}
          </button>
        )}
      </div>
      {catalog.length === 0 ? (
        <p className="setting-desc">配置成功并连接后加载。</p>
      ) : (
        <ul className="tool-groups card">
          {groups.map((g) => (
            <ToolGroupView
              key={g.provider}
              group={g}
              open={isOpen(g)}
              onToggle={() => setOpened({ ...opened, [g.provider]: !isOpen(g) })}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

function Modes() {
  const { ctl } = useApp();
  const modes = useAppState((s) => s.modes);
  return (
    <div className="setting-row column">
      <div className="setting-text">
        <div className="setting-title">工作模式</div>
        <div className="setting-desc">
          开关立即生效，默认全部关闭。只有「多 Agent 协作」会在程序重启后保留，其余三项每次启动都从关闭开始。
        </div>
      </div>
      <ul className="mode-list card">
        {modeRows.map((m) => (
          <li key={m.key} className="mode-row">
            <div className="setting-text">
              <div className="setting-title">{m.title}</div>
              <div className="setting-desc">{m.text}</div>
            </div>
            <Switch on={!!modes[m.key]} label={m.title} onChange={(on) => void ctl.panels.general.setMode(m.key, on)} />
          </li>
        ))}
      </ul>
    </div>
  );
}

export function GeneralPanel() {
  const { ctl } = useApp();
  const confirm = useConfirm();
  const settings = useAppState((s) => s.settings);
  const connection = useAppState((s) => s.connection);
  const count = useAppState((s) => s.conversations.length);
  useToolCatalogueAndModesLoad();
  return (
    <PanelFrame title="通用设置" intro="这些选项立即生效，无需保存。">
      <Row title="流式输出" text="逐字返回回答。关闭后改用一次性请求，适合不支持 SSE 的中转。">
        <Switch on={settings.stream} label="流式输出" onChange={(v) => ctl.panels.general.setStream(v)} />
      </Row>
      <div className="setting-row column">
        <div className="setting-title" id="theme-title">
          主题
        </div>
        <div className="theme-choices" role="radiogroup" aria-labelledby="theme-title">
          {themes.map((t) => (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={settings.theme === t.id}
              className={`theme-choice${settings.theme === t.id ? " on" : ""}`}
              onClick={() => ctl.session.setTheme(t.id)}
            >
              <span className={`theme-swatch ${t.id}`} aria-hidden="true" />
              <span className="setting-title">{t.name}</span>
              <span className="setting-desc">{t.text}</span>
            </button>
          ))}
        </div>
      </div>
      <DefaultPreset />
      <Row title="连接状态" text={<span className="mono">{connection.status || "尚未连接任何端点"}</span>}>
        <span className={`tag${connection.configured ? " ok" : ""}`}>
          {connection.configured ? "已连接" : "未连接"}
        </span>
      </Row>
      <ToolCatalogue />
      <Modes />
      <Row title="会话记录" text={` 当前保存了 ${count} 个会话，仅存放在本机浏览器存储中。 `}>
        <button
          type="button"
          className="btn danger"
          disabled={count === 0}
          onClick={async () => {
            if (await confirm("确定要删除全部会话记录吗？该操作不可撤销。")) ctl.turns.clearAll();
          }}
        >
          清空全部会话
        </button>
      </Row>
      <Row title="当前版本">
        <span className="setting-desc">Mirelko Vovazide v1.0.0</span>
      </Row>
    </PanelFrame>
  );
}
