// What the composer shows around the input: the running turn's steps and
// panels, the notice line, the turn's figures and the attachment tray.
import { ChevronDown, ChevronRight, Layers, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useApp, useAppState } from "../../app/context";
import { useTicker } from "../../app/hooks";
import { findConversation } from "../../state/conversation";
import { formatSize, formatTokens } from "../../state/format";
import { contextGauge, DEFAULT_CONTEXT_TOKENS } from "../../state/gauge";
import { MAX_ATTACHMENTS } from "../../state/attachments";
import type { LiveState } from "../../state/types";

export const EMPTY_QUEUE: never[] = [];

export function StepsBlock({ live, busy }: { live: LiveState; busy: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="steps-block" aria-label="步骤">
      <button type="button" className="panel-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="panel-title">步骤</span>
        <span className="muted">
          {live.steps.length} 步 {busy ? "进行中" : "已完成"}
        </span>
        {open ? <ChevronDown size={14} className="push" /> : <ChevronRight size={14} className="push" />}
      </button>
      {open && (
        <ol className="steps-list">
          {live.steps.map((s, i) => (
            <li key={i} className={s.err ? "failed" : ""}>
              <span className="step-tool">{s.tool}</span>
              <span className="step-input">{s.input}</span>
              {s.err && <span className="step-err">{s.err}</span>}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

export function Notice() {
  const { ctl } = useApp();
  const notice = useAppState((s) => s.notice);
  useEffect(() => {
    if (!notice || notice.warning) return;
    const t = setTimeout(() => ctl.session.notify(""), 3200);
    return () => clearTimeout(t);
  }, [notice, ctl]);
  if (!notice) return null;
  return (
    <div className={`notice${notice.warning ? " warn" : ""}`} role="status">
      <span>{notice.text}</span>
      {notice.warning && (
        <button
          type="button"
          className="icon-btn small"
          title="关闭"
          aria-label="关闭"
          onClick={() => ctl.session.notify("")}
        >
          <X size={13} />
        </button>
      )}
    </div>
  );
}

export function Stats({ live, busy }: { live: LiveState | undefined; busy: boolean }) {
  const conv = useAppState((s) => findConversation(s, s.activeId));
  const providerLimit = useAppState((s) => s.providers.find((p) => p.id === s.activeProviderId)?.contextTokens);
  const settingsLimit = useAppState((s) => s.settings.contextTokens);
  const now = useTicker(busy, 1000);
  const limit = providerLimit || settingsLimit || DEFAULT_CONTEXT_TOKENS;
  const gauge = contextGauge(conv, live, limit);
  const rounds = conv?.messages.filter((m) => m.role === "user" && !m.compaction).length ?? 0;
  const steps = live?.steps.length ?? 0;
  const lastReply = conv?.messages.findLast((m) => m.role === "assistant");
  const elapsed = busy && live?.startedAt ? now - live.startedAt : (lastReply?.elapsedMs ?? 0);
  const completion = live?.usage?.completionTokens ?? 0;
  const rate = elapsed >= 500 && completion > 0 ? Math.round(completion / (elapsed / 1000)) : 0;
  const usages = conv?.messages.filter((m) => m.usage) ?? [];
  const total =
    usages.reduce((n, m) => n + (m.usage?.totalTokens ?? 0), 0) +
    (busy ? ((live?.turnUsage ?? live?.usage)?.totalTokens ?? 0) : 0);
  const latest = live?.usage ?? usages[usages.length - 1]?.usage;
  const cacheShare =
    latest && latest.promptTokens > 0 && latest.cachedTokens > 0
      ? Math.round((latest.cachedTokens / latest.promptTokens) * 100)
      : 0;
  const folded = conv?.messages.filter((m) => m.compacted).length ?? 0;
  const gaugeTitle = gauge.hasUsage
    ? `本次请求 ${formatTokens(gauge.used)} token，上限 ${formatTokens(gauge.limit)}，剩余 ${formatTokens(gauge.remaining)}`
    : `上下文上限 ${formatTokens(gauge.limit)} token，还没有用量数据`;
  return (
    <div className="stats">
      <span>
        {rounds} 轮 {steps} 步{rate > 0 && <span className="optional"> · {rate} tok/s</span>}
      </span>
      {total > 0 && (
        <span className="optional" title="本对话所有请求累计的 token">
          共 {formatTokens(total)} tok{cacheShare > 0 ? ` · 缓存命中 ${cacheShare}%` : ""}
        </span>
      )}
      <span className={`gauge level-${gauge.level}`} title={gaugeTitle}>
        <span className="gauge-text">
          {gauge.hasUsage
            ? `上下文 ${formatTokens(gauge.used)}/${formatTokens(gauge.limit)} ${gauge.estimated ? "预计 · " : ""}剩 ${formatTokens(gauge.remaining)}`
            : `上下文上限 ${formatTokens(gauge.limit)}`}
        </span>
        <span className="gauge-bar" aria-hidden="true">
          <span className="gauge-fill" style={{ width: `${Math.round(gauge.ratio * 100)}%` }} />
        </span>
      </span>
      {folded > 0 && (
        <span className="muted" title={`${folded} 条较早的消息已折叠成摘要，不再发送给模型`}>
          <Layers size={12} /> 已压缩 {folded} 条{" "}
        </span>
      )}
      {live?.compression && (
        <span className="warn" title={`上下文超出预算，已压缩 ${live.compression.droppedToolResults} 条较早的工具结果`}>
          上下文已压缩 · {formatTokens(live.compression.tokensBefore)} → {formatTokens(live.compression.tokensAfter)}
        </span>
      )}
    </div>
  );
}

export function Tray() {
  const { ctl } = useApp();
  const pending = useAppState((s) => s.pending);
  if (pending.length === 0) return null;
  return (
    <div className="tray">
      {pending.map((a) => (
        <span
          key={a.id}
          className={`tray-item ${a.kind}`}
          title={a.kind === "text" ? `${a.name}（${a.lines ?? 0} 行）` : a.name}
        >
          {a.kind === "image" ? (
            <img src={a.dataUrl} alt={a.name} className="thumb" />
          ) : (
            <span className="tray-file">
              <span className="tray-name">{a.name}</span>
              <span className="muted small">
                {formatSize(a.size)}
                {a.truncated ? " · 已截断" : ""}
              </span>
            </span>
          )}
          <button
            type="button"
            className="tray-remove"
            title={`移除 ${a.name}`}
            aria-label={`移除 ${a.name}`}
            onClick={() => ctl.store.dispatch({ type: "pending/remove", id: a.id })}
          >
            <X size={12} />
          </button>
        </span>
      ))}
      <span className="muted small tray-count">
        {pending.length}/{MAX_ATTACHMENTS}
      </span>
    </div>
  );
}
