// The composer's pickers: model, persona and permission preset.
import { Check, Loader2, RefreshCw, Star } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { PermissionPreset } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { visibleProviders } from "../../state/providers";
import type { ModelProvider } from "../../state/types";

export type PopoverName = "commands" | "models" | "personas" | "permissions";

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
  const { list, fetching, error } = useAppState((s) => s.models[provider.id]) ?? { fetching: false, error: "" };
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
  const lists = useAppState((s) => s.models);
  const visible = useMemo(
    () => visibleProviders({ providers, account, activeProviderId: activeProvider, settings }),
    [providers, account, activeProvider, settings],
  );
  useEffect(() => {
    void ctl.models.loadAll().finally(() => setLoading(false));
  }, [ctl]);
  const q = query.trim();
  const all = visible.flatMap((p) => lists[p.id]?.list ?? (p.model ? [p.model] : []));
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
      {snap?.sandboxNote && <p className="note small sandbox-note">{snap.sandboxNote}</p>}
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
