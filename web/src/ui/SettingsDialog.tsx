// The settings dialog: its frame and navigation, the general settings and
// the list of model services. The account, persona, memory, skill and
// plugin panels fill the other entries.
import { Check, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useApp, useAppState } from "../app/context";
import { ACCOUNT_PROVIDER_ID, KEYS, saveProviders, saveSettings, writeText } from "../state/storage";
import type { ModelProvider, Theme } from "../state/types";
import { useConfirm } from "./confirm";
import { Modal } from "./Dialogs";

const sections = ["账号与余额", "通用设置", "助手人设", "记忆与技能", "插件", "模型服务"] as const;
type Section = (typeof sections)[number];

const themes: { id: Theme; name: string; text: string }[] = [
  { id: "dark", name: "暗色", text: "深色背景，长时间盯着不刺眼。" },
  { id: "light", name: "亮色", text: "浅色背景，适合白天或投影。" },
  { id: "system", name: "跟随系统", text: "由操作系统的深浅色设置决定。" },
];

function Switch({ on, label, onChange }: { on: boolean; label: string; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`switch${on ? " on" : ""}`}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}

function General() {
  const { ctl } = useApp();
  const confirm = useConfirm();
  const settings = useAppState((s) => s.settings);
  const connection = useAppState((s) => s.connection);
  const count = useAppState((s) => s.conversations.length);
  return (
    <div className="settings-section">
      <h2>通用设置</h2>
      <p className="muted">这些选项立即生效，无需保存。</p>
      <div className="setting-row">
        <div>
          <div className="setting-title">流式输出</div>
          <div className="muted small">逐字返回回答。关闭后改用一次性请求，适合不支持 SSE 的中转。</div>
        </div>
        <Switch
          on={settings.stream}
          label="流式输出"
          onChange={(v) => {
            const next = { ...settings, stream: v };
            ctl.store.dispatch({ type: "settings/set", settings: next });
            saveSettings(next);
          }}
        />
      </div>
      <div className="setting-row column">
        <div className="setting-title">主题</div>
        <div className="theme-choices" role="radiogroup" aria-label="主题">
          {themes.map((t) => (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={settings.theme === t.id}
              className={`theme-choice${settings.theme === t.id ? " on" : ""}`}
              onClick={() => ctl.setTheme(t.id)}
            >
              <span className={`theme-swatch ${t.id}`} aria-hidden="true" />
              <span className="setting-title">{t.name}</span>
              <span className="muted small">{t.text}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="setting-row">
        <div>
          <div className="setting-title">连接状态</div>
          <div className="muted small mono">{connection.status || "尚未连接任何端点"}</div>
        </div>
        <span className={`chip${connection.configured ? " ok" : ""}`}>
          {connection.configured ? "已连接" : "未连接"}
        </span>
      </div>
      <div className="setting-row">
        <div>
          <div className="setting-title">会话记录</div>
          <div className="muted small"> 当前保存了 {count} 个会话，仅存放在本机浏览器存储中。 </div>
        </div>
        <button
          type="button"
          className="btn danger"
          disabled={count === 0}
          onClick={async () => {
            if (await confirm("确定要删除全部会话记录吗？该操作不可撤销。")) ctl.clearAll();
          }}
        >
          清空全部会话
        </button>
      </div>
      <div className="setting-row">
        <div className="setting-title">当前版本</div>
        <span className="muted">Mirelko Vovazide v1.0.0</span>
      </div>
    </div>
  );
}

function ProviderEditor({ provider, onDone }: { provider: ModelProvider; onDone: () => void }) {
  const { ctl } = useApp();
  const providers = useAppState((s) => s.providers);
  const [p, setP] = useState(provider);
  const [result, setResult] = useState("");
  const [saving, setSaving] = useState(false);
  const field = (k: "name" | "baseURL" | "apiKey" | "model", label: string, mono = false, placeholder = "") => (
    <label className="field">
      <span>{label}</span>
      <input
        className={mono ? "mono" : ""}
        value={p[k]}
        placeholder={placeholder}
        onChange={(e) => setP({ ...p, [k]: e.target.value })}
      />
    </label>
  );
  const save = async () => {
    setSaving(true);
    const clean = { ...p, name: p.name.trim(), baseURL: p.baseURL.trim(), model: p.model.trim() };
    const list = providers.some((x) => x.id === clean.id)
      ? providers.map((x) => (x.id === clean.id ? clean : x))
      : [...providers, clean];
    ctl.store.dispatch({ type: "providers/set", providers: list, activeId: clean.id });
    saveProviders(list);
    writeText(KEYS.activeProvider, clean.id);
    const st = ctl.store.getState().settings;
    await ctl.saveAndApplySettings({
      ...st,
      baseURL: clean.baseURL,
      apiKey: clean.apiKey,
      model: clean.model || st.model,
    });
    setSaving(false);
    const c = ctl.store.getState().connection;
    if (!c.configured) setResult(c.status || "保存失败：后端拒绝了这份配置");
    else onDone();
  };
  return (
    <div className="provider-editor">
      {field("name", "名称", false, "例如 我的中转")}
      {field("baseURL", "Base URL", true, "https://api.openai.com/v1")}
      {field("apiKey", "API Key", true, "sk-...")}
      {field("model", "模型", true, "gpt-4o-mini")}
      <div className="dialog-foot">
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={saving || !p.name.trim() || !p.baseURL.trim()}
          onClick={() => void save()}
        >
          {saving ? "保存中…" : "保存"}
        </button>
      </div>
      {result && <div className="result-line warn">{result}</div>}
    </div>
  );
}

function ModelServices() {
  const { ctl } = useApp();
  const providers = useAppState((s) => s.providers);
  const activeId = useAppState((s) => s.activeProviderId);
  const [editing, setEditing] = useState<ModelProvider | null>(null);
  const activate = (p: ModelProvider) => {
    if (p.id === activeId) return;
    ctl.store.dispatch({ type: "providers/set", providers, activeId: p.id });
    writeText(KEYS.activeProvider, p.id);
    const st = ctl.store.getState().settings;
    const next = { ...st, baseURL: p.baseURL, apiKey: p.apiKey, model: p.model || st.model };
    delete next.contextTokens;
    delete next.maxOutputTokens;
    if (p.contextTokens) next.contextTokens = p.contextTokens;
    if (p.maxOutputTokens) next.maxOutputTokens = p.maxOutputTokens;
    void ctl.saveAndApplySettings(next);
  };
  return (
    <div className="settings-section">
      <h2>模型</h2>
      <p className="muted">填入各提供商的 API 密钥即可使用其模型。</p>
      {editing ? (
        <ProviderEditor provider={editing} onDone={() => setEditing(null)} />
      ) : (
        <>
          <ul className="provider-list">
            {ctl.visibleProviders().map((p) => (
              <li key={p.id} className={`provider-row${p.id === activeId ? " active" : ""}`}>
                <button type="button" className="provider-main" onClick={() => activate(p)}>
                  <span className="active-dot" aria-hidden="true" />
                  <span className="provider-name">{p.name}</span>
                  {p.custom && <span className="tag">自定义</span>}
                  <span className="muted small mono">{p.model || "未指定模型"}</span>
                  {p.id === activeId && <Check size={14} className="accent" />}
                </button>
                {p.id !== ACCOUNT_PROVIDER_ID && (
                  <button type="button" className="btn ghost small" onClick={() => setEditing(p)}>
                    编辑
                  </button>
                )}
              </li>
            ))}
          </ul>
          <button
            type="button"
            className="btn"
            onClick={() =>
              setEditing({
                id: crypto.randomUUID?.() ?? `p-${Date.now().toString(36)}`,
                name: "",
                baseURL: "",
                apiKey: "",
                model: "",
                custom: true,
                builtin: false,
              })
            }
          >
            添加模型提供商
          </button>
        </>
      )}
    </div>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { ctl } = useApp();
  const [section, setSection] = useState<Section>("账号与余额");
  const account = useAppState((s) => s.account);
  useEffect(() => {
    void ctl.api
      .Account()
      .then((a) => ctl.applyAccount(a))
      .catch(() => undefined);
  }, [ctl]);
  const who = account?.user?.display_name || account?.user?.username || "未登录";
  return (
    <Modal label="设置" onBackdrop={onClose} onEscape={onClose} className="settings">
      <nav className="settings-nav" aria-label="设置">
        <div className="settings-nav-title">设置</div>
        {sections.map((s) => (
          <button
            key={s}
            type="button"
            className={`nav-item${s === section ? " on" : ""}`}
            aria-current={s === section ? "page" : undefined}
            onClick={() => setSection(s)}
          >
            {s}
          </button>
        ))}
        <div className="settings-nav-foot">
          <div>{who}</div>
          <div className="muted small">{account?.loggedIn ? "账号已连接" : "未登录账号"}</div>
        </div>
      </nav>
      <div className="settings-body">
        <div className="settings-head">
          {account?.loggedIn && <span className="tag ok">账号密钥已启用</span>}
          <button type="button" className="icon-btn push" title="关闭 (Esc)" aria-label="关闭 (Esc)" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        {section === "通用设置" ? (
          <General />
        ) : section === "模型服务" ? (
          <ModelServices />
        ) : (
          <div className="settings-section">
            <h2>{section}</h2>
          </div>
        )}
      </div>
    </Modal>
  );
}
