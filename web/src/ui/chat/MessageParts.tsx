// The parts of a reply around its text: the reasoning, the tool calls with
// their steps, a failed turn's sentence and a retry under way.
import { AlertTriangle, ChevronDown, ChevronRight, Loader2, Wrench } from "lucide-react";
import { useState } from "react";
import { useAppState } from "../../app/context";
import { stepEnd } from "../../state/conversation";
import { formatSize, head, squash, thinkingTitle } from "../../state/format";
import type { Step } from "../../api/generated";
import type { ChatMessage } from "../../state/types";
import { useOpenSettings } from "../common/settings-opener";
import { explainModelError, retryText } from "../../state/errors";
import { describeCall, distinct, prettyArgs } from "./tool-labels";

export function Thinking({ text, streaming, ms }: { text: string; streaming: boolean; ms: number | undefined }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={`fold-block thinking${open ? " open" : ""}`}>
      <button type="button" className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">🤔</span>
        <span className="fold-title">{thinkingTitle(streaming, ms)}</span>
        <span className="muted">{[...text].length} 字</span>
        {!open && <span className="fold-preview">{squash(head(text, 90))}</span>}
        {open ? <ChevronDown size={14} className="push" /> : <ChevronRight size={14} className="push" />}
      </button>
      {open && <div className="fold-body thinking-text">{text}</div>}
    </div>
  );
}

function StepRow({ step }: { step: Step }) {
  const [open, setOpen] = useState(false);
  const outcome = stepEnd(step);
  const hasOutput = step.output !== "" || step.err !== "";
  const call = describeCall(step.tool, step.input);
  return (
    <li className={`step-row${outcome ? (outcome === "已停止" ? " stopped" : " failed") : ""}`}>
      <button
        type="button"
        className="step-head"
        aria-expanded={open}
        title={open ? "收起" : hasOutput ? "查看参数与输出" : "查看参数"}
        onClick={() => setOpen(!open)}
      >
        <span className="step-index">{step.index}</span>
        <span className="step-tool">{step.tool}</span>
        {call.command ? (
          <code className="step-input step-command">$ {squash(call.command, 120)}</code>
        ) : (
          <span className="step-input">{squash(call.sentence, 120)}</span>
        )}
        {outcome && <span className={`tag ${outcome === "已停止" ? "warn" : "danger"}`}>{outcome}</span>}
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
      </button>
      {open && (
        <div className="step-output">
          {step.err && <div className="step-err">{step.err}</div>}
          {step.output && <pre className="dialog-pre">{step.output}</pre>}
          {step.truncated && (
            <div className="muted small">
              输出较长，这里只保留了开头 {formatSize(step.output.length)}（共 {formatSize(step.outputBytes)}）
            </div>
          )}
          {!hasOutput && <div className="muted small">没有输出</div>}
          <details className="step-args">
            <summary>参数</summary>
            <pre className="dialog-pre">{step.input ? prettyArgs(step.input) : "（无参数）"}</pre>
          </details>
        </div>
      )}
    </li>
  );
}

export function ToolCalls({ msg }: { msg: ChatMessage }) {
  const steps = msg.steps ?? [];
  const failed = steps.filter((s) => stepEnd(s) === "失败").length;
  const stopped = steps.filter((s) => stepEnd(s) === "已停止").length;
  // A turn with a failed step opens on its list, so the failure is seen.
  const [open, setOpen] = useState(failed + stopped > 0);
  const names = distinct(steps.map((s) => s.tool));
  const preview = names.slice(0, 4).join("、") + (names.length > 4 ? ` 等 ${names.length} 种` : "");
  const state = failed > 0 ? " failed" : stopped > 0 ? " stopped" : "";
  return (
    <div className={`fold-block tools${state}${open ? " open" : ""}`}>
      <button type="button" className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {failed + stopped > 0 ? <AlertTriangle size={14} /> : <Wrench size={14} />}
        <span className="fold-title">已调用工具</span>
        <span className="muted">{steps.length} 次</span>
        {failed > 0 && <span className="tag danger">{failed} 次失败</span>}
        {stopped > 0 && <span className="tag warn">{stopped} 次已停止</span>}
        {!open && <span className="fold-preview">{preview}</span>}
        {open ? <ChevronDown size={14} className="push" /> : <ChevronRight size={14} className="push" />}
      </button>
      {open && (
        <ol className="fold-body step-list">
          {steps.map((s, i) => (
            <StepRow key={i} step={s} />
          ))}
        </ol>
      )}
    </div>
  );
}

/** A failed turn: what happened and what to do, the original text folded beneath. */
export function FailedLine({ error, onResend }: { error: string; onResend: () => void }) {
  const baseURL = useAppState((s) => s.settings.baseURL);
  const openSettings = useOpenSettings();
  const explained = explainModelError(error, baseURL);
  return (
    <div className="error-line" role="alert">
      <div className="error-main">
        <AlertTriangle size={14} />
        <span className="error-sentence">{explained?.sentence ?? error}</span>
        {explained?.settings && (
          <button type="button" className="btn small" onClick={() => openSettings("模型服务")}>
            打开模型服务
          </button>
        )}
        <button type="button" className="btn small full-only" title="用同一个提示词重新请求一次" onClick={onResend}>
          重新发送
        </button>
      </div>
      {explained && (
        <details className="error-original">
          <summary>原始信息</summary>
          <pre>{error}</pre>
        </details>
      )}
    </div>
  );
}

/** A failed request being retried, said in the message that waits for it. */
export function RetryLine() {
  const retry = useAppState((s) => s.live[s.activeId]?.retry);
  if (!retry) return null;
  return (
    <div className="retry-line" role="status">
      <Loader2 size={13} className="spin" />
      {retryText(retry)}
    </div>
  );
}
