// The editor of one model provider: a copy of the record until saved or
// cancelled. The account's provider takes its name, endpoint and key from
// the login and only chooses a model and the limits.
import { ArrowLeft, PlugZap, RefreshCw } from "lucide-react";
import { useId, useState } from "react";
import { useApp, useAppState } from "../../app/context";
import { errorText } from "../../state/errors";
import {
  baseURLError,
  canSaveProvider,
  CONTEXT_LIMIT,
  limitFromEntry,
  OUTPUT_LIMIT,
  type LimitRule,
} from "../../state/providers";
import { ACCOUNT_PROVIDER_ID } from "../../state/storage";
import type { ModelProvider } from "../../state/types";
import { ErrorLine, Field, RevealToggle } from "./controls";

/** A limit field: shows the value (or the default when absent) and applies the entry rules when left. */
function LimitField({
  label,
  hint,
  rule,
  value,
  onChange,
}: {
  label: string;
  hint: string;
  rule: LimitRule;
  value: number | undefined;
  onChange: (v: number | undefined) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text === null) return;
    onChange(limitFromEntry(text, rule));
    setText(null);
  };
  return (
    <Field label={label} hint={hint}>
      {(id, described) => (
        <input
          id={id}
          type="number"
          className={`mono${text === null && value === undefined ? " default-value" : ""}`}
          aria-describedby={described}
          min={rule.min}
          max={rule.max}
          step={rule.step}
          value={text ?? String(value ?? rule.shown)}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => e.key === "Enter" && commit()}
        />
      )}
    </Field>
  );
}

export function ProviderEditor({
  provider,
  isNew,
  onDone,
}: {
  provider: ModelProvider;
  isNew: boolean;
  onDone: () => void;
}) {
  const { ctl } = useApp();
  const account = useAppState((s) => s.account);
  const [p, setP] = useState(provider);
  const [result, setResult] = useState("");
  const [saving, setSaving] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [reveal, setReveal] = useState(false);
  const [testing, setTesting] = useState(false);
  const [probe, setProbe] = useState<{ ok: boolean; text: string } | null>(null);
  const [found, setFound] = useState<string[]>([]);
  const modelListId = useId();
  const isAccount = p.id === ACCOUNT_PROVIDER_ID;
  const loggedIn = !!account?.loggedIn;
  const urlError = isAccount ? "" : baseURLError(p.baseURL);
  const maskedKey = account?.tokens.find((t) => t.id === account.activeTokenId)?.key ?? "";
  const models = account?.models ?? [];
  const set = (patch: Partial<ModelProvider>) => setP({ ...p, ...patch });

  const save = async () => {
    setSaving(true);
    setResult("");
    const text = await ctl.models.save(p);
    setSaving(false);
    if (text) setResult(text);
    else onDone();
  };
  /** Tries the endpoint and key as entered and offers the models it lists. */
  const testConnection = async () => {
    setTesting(true);
    setProbe(null);
    const r = await ctl.models.test(p);
    setTesting(false);
    if ("error" in r) {
      setProbe({ ok: false, text: `连接失败：${r.error}` });
      return;
    }
    setFound(r.models);
    setProbe({ ok: true, text: `连接成功，拉取到 ${r.models.length} 个模型` });
  };
  const refetch = async () => {
    setFetching(true);
    try {
      await ctl.models.accountModels();
    } catch (e) {
      ctl.store.dispatch({ type: "panel/error", key: "dialog", text: errorText(e) });
    } finally {
      setFetching(false);
    }
  };

  const foot = isNew ? "保存后会立即启用该提供商。" : !loggedIn ? " 未登录账号，仅使用本机保存的配置。 " : "";
  return (
    <div className="provider-editor">
      <div className="editor-head">
        <button type="button" className="icon-btn" title="返回列表" aria-label="返回列表" onClick={onDone}>
          <ArrowLeft size={16} />
        </button>
        <h3>{isNew ? "添加模型提供商" : `编辑「${provider.name || "未命名"}」`}</h3>
      </div>
      <div className="editor-grid">
        <Field label="名称" hint={isAccount ? "账号提供商的名称来自登录信息。" : "显示在模型列表里的名字。"}>
          {(id, d) => (
            <input
              id={id}
              aria-describedby={d}
              value={p.name}
              disabled={isAccount}
              placeholder="例如 我的中转"
              onChange={(e) => set({ name: e.target.value })}
            />
          )}
        </Field>
        <Field
          label="Base URL"
          hint={isAccount ? "登录账号后由账号服务提供，无法手动修改。" : "OpenAI 兼容端点，通常以 /v1 结尾。"}
          error={urlError}
        >
          {(id, d) => (
            <input
              id={id}
              aria-describedby={d}
              aria-invalid={!!urlError}
              className="mono"
              value={p.baseURL}
              disabled={isAccount}
              placeholder="https://api.example.com/v1"
              spellCheck={false}
              onChange={(e) => set({ baseURL: e.target.value })}
            />
          )}
        </Field>
        <Field
          label="API Key"
          hint={isAccount ? "账号密钥保存在本机后端，界面只显示打码形式。" : "仅保存在本机，并直接发送给你填写的端点。"}
        >
          {(id, d) =>
            isAccount ? (
              <input id={id} aria-describedby={d} className="mono" value={maskedKey} disabled />
            ) : (
              // Hidden unless asked for: a key on screen is read over a shoulder or in a screenshot.
              <div className="field-inline">
                <input
                  id={id}
                  aria-describedby={d}
                  className="mono"
                  type={reveal ? "text" : "password"}
                  value={p.apiKey}
                  placeholder="sk-xxxxxxxxxxxxxxxxxxxxxxxx"
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => set({ apiKey: e.target.value })}
                />
                <RevealToggle shown={reveal} what="密钥" onToggle={() => setReveal(!reveal)} />
              </div>
            )
          }
        </Field>
        {isAccount && models.length > 0 ? (
          <Field label="模型" hint="来自当前账号密钥所属分组。">
            {(id, d) => (
              <div className="field-inline">
                <select
                  id={id}
                  aria-describedby={d}
                  className="select mono"
                  value={p.model}
                  onChange={(e) => set({ model: e.target.value })}
                >
                  {!models.includes(p.model) && p.model && <option value={p.model}>{p.model}</option>}
                  {models.map((m) => (
                    <option key={m} value={m}>
                      {m}
                    </option>
                  ))}
                </select>
                <button type="button" className="btn" disabled={fetching} onClick={() => void refetch()}>
                  <RefreshCw size={14} className={fetching ? "spin" : ""} />
                  重新拉取模型列表
                </button>
              </div>
            )}
          </Field>
        ) : (
          <Field label="模型" hint={isAccount ? "来自当前账号密钥所属分组。" : "该提供商默认使用的模型名称。"}>
            {(id, d) => (
              <>
                <input
                  id={id}
                  aria-describedby={d}
                  className="mono"
                  value={p.model}
                  placeholder="gpt-4o-mini"
                  spellCheck={false}
                  list={found.length > 0 ? modelListId : undefined}
                  onChange={(e) => set({ model: e.target.value })}
                />
                {found.length > 0 && (
                  <datalist id={modelListId}>
                    {found.map((m) => (
                      <option key={m} value={m} />
                    ))}
                  </datalist>
                )}
              </>
            )}
          </Field>
        )}
        <LimitField
          label="上下文长度"
          hint="该模型一次能接受的最大 token 数。设得比真实窗口大，请求会被中转拒绝；设得小，历史会提前压缩。留空使用默认 32000。"
          rule={CONTEXT_LIMIT}
          value={p.contextTokens}
          onChange={(v) => set({ contextTokens: v })}
        />
        <LimitField
          label="最大输出"
          hint="单次回复最多生成多少 token。留空则不限制，由模型自行决定。"
          rule={OUTPUT_LIMIT}
          value={p.maxOutputTokens}
          onChange={(v) => set({ maxOutputTokens: v })}
        />
      </div>
      <ErrorLine text={result} />
      {probe && (
        <div className={`probe-line${probe.ok ? " ok" : " failed"}`} role="status">
          {probe.text}
        </div>
      )}
      <div className="editor-foot">
        {!isAccount && (
          <button
            type="button"
            className={`btn${foot ? "" : " foot-start"}`}
            disabled={testing || !p.baseURL.trim() || !!urlError}
            onClick={() => void testConnection()}
          >
            <PlugZap size={14} />
            {testing ? "测试中…" : "测试连接"}
          </button>
        )}
        {foot && <span className="editor-note">{foot}</span>}
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={saving || !canSaveProvider(p)}
          onClick={() => void save()}
        >
          {saving ? "保存中…" : "保存"}
        </button>
      </div>
    </div>
  );
}
