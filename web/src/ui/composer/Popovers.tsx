// The composer's popovers: the command menu and the model, persona and
// permission pickers.
import {
  Check,
  Cpu,
  Download,
  Eraser,
  FolderOpen,
  Layers,
  Loader2,
  MessageSquarePlus,
  RefreshCw,
  Settings,
  Shield,
  Star,
  Upload,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { PermissionPreset } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { findConversation } from "../../state/conversation";
import { visibleProviders } from "../../state/providers";
import type { ModelProvider } from "../../state/types";

export type PopoverName = "commands" | "models" | "personas" | "permissions";

function MenuItem({
  icon,
  label,
  alias,
  description,
  onClick,
}: {
  icon: ReactNode;
  label: string;
  alias: string;
  description: string;
  onClick: () => void;
}) {
  return (
    <li>
      <button type="button" role="menuitem" className="menu-item" onClick={onClick}>
        <span className="menu-icon">{icon}</span>
        <span className="menu-label">{label}</span>
        <span className="menu-alias">{alias}</span>
        <span className="menu-desc">{description}</span>
      </button>
    </li>
  );
}

export function CommandMenu({
  onClose,
  onOpen,
  onUpload,
  onSettings,
  onWorkspace,
}: {
  onClose: () => void;
  onOpen: (p: PopoverName) => void;
  onUpload: () => void;
  onSettings: () => void;
  onWorkspace: () => void;
}) {
  const { ctl } = useApp();
  const current = useAppState((s) => s.permissions?.current.name);
  const workspace = useAppState((s) => s.permissions?.workspace);
  const folded = useAppState((s) => findConversation(s, s.activeId)?.messages.filter((m) => m.compacted).length ?? 0);
  const first = useRef<HTMLUListElement>(null);
  useEffect(() => first.current?.querySelector<HTMLButtonElement>("button")?.focus(), []);
  return (
    <div className="popover command-menu" role="menu" aria-label="添加与指令">
      <div className="menu-section">添加</div>
      <ul ref={first}>
        <MenuItem
          icon={<Upload size={15} />}
          label="上传文件"
          alias="file"
          description="图片或文本文件，作为上下文随消息发送"
          onClick={() => {
            onUpload();
            onClose();
          }}
        />
        <MenuItem
          icon={<MessageSquarePlus size={15} />}
          label="新建对话"
          alias="new"
          description="开始一个空白会话"
          onClick={() => {
            ctl.turns.newConversation();
            onClose();
          }}
        />
      </ul>
      <div className="menu-section">指令</div>
      <ul>
        <MenuItem
          icon={<Cpu size={15} />}
          label="模型"
          alias="model"
          description="选择本会话使用的模型"
          onClick={() => onOpen("models")}
        />
        <MenuItem
          icon={<Shield size={15} />}
          label="权限"
          alias="permission"
          description={`切换权限预设 · 当前：${current ?? "未知"}`}
          onClick={() => onOpen("permissions")}
        />
        <MenuItem
          icon={<FolderOpen size={15} />}
          label="工作目录"
          alias="workspace"
          description={workspace || "选择沙箱与命令的工作目录"}
          onClick={() => {
            onWorkspace();
            onClose();
          }}
        />
        <MenuItem
          icon={<Layers size={15} />}
          label="压缩上下文"
          alias="compact"
          description={folded > 0 ? `已折叠 ${folded} 条；再次压缩更早的部分` : "把较早的对话压成一条摘要，腾出上下文"}
          onClick={() => {
            onClose();
            void ctl.turns.compact().then((report) => ctl.session.notify(report || "已压缩较早的对话", !!report));
          }}
        />
        <MenuItem
          icon={<Settings size={15} />}
          label="设置"
          alias="settings"
          description="账号、模型服务与通用选项"
          onClick={() => {
            onClose();
            onSettings();
          }}
        />
        <MenuItem
          icon={<Download size={15} />}
          label="导出"
          alias="export"
          description="将当前会话内容导出为 Markdown"
          onClick={() => {
            ctl.turns.exportConversation();
            onClose();
          }}
        />
        <MenuItem
          icon={<Eraser size={15} />}
          label="清空"
          alias="clear"
          description="删除本机保存的全部会话记录"
          onClick={() => {
            ctl.turns.clearAll();
            onClose();
          }}
        />
      </ul>
    </div>
  );
}

const GROUP_LIMIT = 12;

function ProviderGroup({
  provider,
  query,
  onChosen,
}: {
  provider: ModelProvider;
  query: string;
  onChosen: () => void;
}) {
  const { ctl } = useApp();
  const list = useAppState((s) => s.modelLists[provider.id]);
  const fetching = useAppState((s) => !!s.modelFetching[provider.id]);
  const error = useAppState((s) => s.modelErrors[provider.id]);
  const pins = useAppState((s) => s.pins);
  const activeProvider = useAppState((s) => s.activeProviderId);
  const model = useAppState((s) => s.settings.model);
  const [expanded, setExpanded] = useState(false);
  const models = list ?? (provider.model ? [provider.model] : []);
  const q = query.trim().toLowerCase();
  const matching = models.filter((m) => m.toLowerCase().includes(q));
  const pinned = (m: string) => pins.includes(`${provider.id}::${m}`);
  const ordered = [...matching.filter(pinned), ...matching.filter((m) => !pinned(m))];
  const limit = expanded || q ? ordered.length : GROUP_LIMIT;
  if (ordered.length === 0 && !(error && !q)) return null;
  return (
    <section className="model-group" aria-label={provider.name}>
      <div className="model-group-head">
        <span>{provider.name}</span>
        <button
          type="button"
          className="icon-btn small"
          title={fetching ? "正在拉取…" : "重新拉取模型列表"}
          aria-label={fetching ? "正在拉取…" : "重新拉取模型列表"}
          disabled={fetching}
          onClick={() => void ctl.models.load(provider.id, true)}
        >
          {fetching ? <Loader2 size={13} className="spin" /> : <RefreshCw size={13} />}
        </button>
      </div>
      <ul>
        {ordered.slice(0, limit).map((m) => {
          const current = activeProvider === provider.id && model === m;
          return (
            <li key={m} className={`model-row${current ? " current" : ""}`}>
              <button
                type="button"
                className="model-choose"
                onClick={() => {
                  void ctl.models.choose(provider.id, m);
                  onChosen();
                }}
              >
                <span className="model-name">{m}</span>
                {current && <Check size={14} className="accent" />}
              </button>
              <button
                type="button"
                className={`icon-btn small star${pinned(m) ? " on" : ""}`}
                title={pinned(m) ? "取消置顶" : "置顶这个模型"}
                aria-label={pinned(m) ? "取消置顶" : "置顶这个模型"}
                onClick={() => ctl.models.togglePin(provider.id, m)}
              >
                <Star size={13} />
              </button>
            </li>
          );
        })}
      </ul>
      {ordered.length > limit && (
        <button type="button" className="btn ghost small" onClick={() => setExpanded(true)}>
          还有 {ordered.length - limit} 个，展开
        </button>
      )}
      {error && <div className="result-line warn small">{error}</div>}
    </section>
  );
}

export function ModelPicker({ onClose }: { onClose: () => void }) {
  const { ctl } = useApp();
  const [query, setQuery] = useState("");
  const [loading, setLoading] = useState(true);
  const providers = useAppState((s) => s.providers);
  const account = useAppState((s) => s.account);
  const activeProvider = useAppState((s) => s.activeProviderId);
  const settings = useAppState((s) => s.settings);
  const lists = useAppState((s) => s.modelLists);
  const visible = useMemo(
    () => visibleProviders({ providers, account, activeProviderId: activeProvider, settings }),
    [providers, account, activeProvider, settings],
  );
  useEffect(() => {
    void ctl.models.loadAll().finally(() => setLoading(false));
  }, [ctl]);
  const q = query.trim();
  const all = visible.flatMap((p) => lists[p.id] ?? (p.model ? [p.model] : []));
  const exact = all.some((m) => m.toLowerCase() === q.toLowerCase());
  const anyMatch = all.some((m) => m.toLowerCase().includes(q.toLowerCase()));
  const current = visible.find((p) => p.id === activeProvider);
  return (
    <div className="popover model-picker" role="dialog" aria-label="选择模型">
      <div className="popover-title">选择模型</div>
      <input
        autoFocus
        className="search"
        placeholder="搜索或直接输入模型名…"
        aria-label="搜索或直接输入模型名…"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="model-groups">
        {q && !exact && (
          <button
            type="button"
            className="model-use"
            onClick={() => {
              void ctl.models.choose(current?.id ?? activeProvider, q);
              onClose();
            }}
          >
            <span>使用「{q}」</span>
            <span className="muted small">{current?.name ?? "当前提供商"} · 不在列表里也可以直接填 </span>
          </button>
        )}
        {loading && <div className="muted small pad">正在拉取模型列表…</div>}
        {visible.map((p) => (
          <ProviderGroup key={p.id} provider={p} query={query} onChosen={onClose} />
        ))}
        {!loading && !anyMatch && <div className="muted small pad">没有匹配的模型</div>}
      </div>
    </div>
  );
}

/** Puts the keyboard on a picker's current row (or its first) when it opens. */
function useFocusOnOpen() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button.current, button")?.focus();
  }, []);
  return ref;
}

export function PersonaPicker({ onClose }: { onClose: () => void }) {
  const { ctl } = useApp();
  const ref = useFocusOnOpen();
  const personas = useAppState((s) => s.personas);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    void ctl.session.reloadPersonas();
  }, [ctl]);
  const items = personas?.items ?? [];
  return (
    <div className="popover persona-picker" role="dialog" aria-label="助手人设" ref={ref}>
      <div className="popover-title">
        助手人设 <span className="muted small">下一轮开始生效，历史对话不受影响</span>
      </div>
      {items.length === 0 ? (
        <div className="muted small pad">还没有人设，去「设置 · 助手人设」新建一个。</div>
      ) : (
        <ul>
          {items.map((p) => {
            const active = p.id === personas?.activeId;
            return (
              <li key={p.id}>
                <button
                  type="button"
                  className={`persona-row${active ? " current" : ""}`}
                  disabled={busy}
                  onClick={async () => {
                    if (active) return onClose();
                    setBusy(true);
                    const err = await ctl.session.setPersona(p.id);
                    setBusy(false);
                    if (err) setError(err);
                    else onClose();
                  }}
                >
                  <span className="persona-avatar">{p.avatar || "🐱"}</span>
                  <span className="persona-text">
                    <span className="persona-name">{p.name}</span>
                    {p.description && <span className="muted small">{p.description}</span>}
                  </span>
                  {active && <Check size={14} className="accent" />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {error && <div className="result-line warn small">{error}</div>}
    </div>
  );
}

export function PermissionPicker({ onChoose }: { onChoose: (p: PermissionPreset) => void }) {
  const snap = useAppState((s) => s.permissions);
  const ref = useFocusOnOpen();
  return (
    <div className="popover permission-picker" role="dialog" aria-label="访问模式" ref={ref}>
      <div className="popover-title">访问模式，当前：{snap?.current.name ?? "未知"}</div>
      <ul>
        {(snap?.presets ?? []).map((p) => {
          const current = p.id === snap?.current.id;
          return (
            <li key={p.id}>
              <button type="button" className={`preset-row${current ? " current" : ""}`} onClick={() => onChoose(p)}>
                <span className="preset-name">
                  {p.name}
                  {p.experimental && <span className="tag exp">EXP</span>}
                </span>
                <span className="muted small">{p.description}</span>
                {current && <Check size={14} className="accent preset-check" />}
              </button>
            </li>
          );
        })}
      </ul>
      {snap && !snap.shellIsSandboxed && (
        <p className="note small">
          说明：「工作区内修改」会把命令的工作目录钉在工作区并限制文件读取，
          并非操作系统级沙箱；绝对路径仍可被命令访问。
        </p>
      )}
      {snap && snap.mcpScope.length > 0 && (
        <p className="note small">
          MCP 服务器自带目录限制：{snap.mcpScope.join("；")}。
          <br />
          这项限制来自服务器的启动参数，切换预设不会解除；如需更改，请在该服务器的设置里修改。
        </p>
      )}
    </div>
  );
}
