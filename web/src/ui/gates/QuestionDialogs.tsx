// Modal questions: the turn's approval, plan and review prompts, the
// confirmation of a risky preset, and the path prompt of the browser host.
import { FileDiff, ListChecks, ShieldAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { Modal } from "../common/Modal";
import type { PermissionPreset } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { ruleLabel } from "../../state/rules";
import { DiffView } from "../chat/DiffView";
import { prettyArgs } from "../chat/tool-labels";

/** The patch text of an apply_patch call, or "" when the input holds none. */
function patchOf(input: string): string {
  try {
    const v = JSON.parse(input) as { patch?: unknown };
    return typeof v.patch === "string" ? v.patch : "";
  } catch {
    return "";
  }
}

function PatchText({ patch }: { patch: string }) {
  return (
    <pre className="dialog-pre patch">
      {patch.split("\n").map((line, i) => {
        const kind =
          line.startsWith("+++") || line.startsWith("---")
            ? "file"
            : line[0] === "+"
              ? "add"
              : line[0] === "-"
                ? "del"
                : line.startsWith("@@")
                  ? "hunk"
                  : "";
        return (
          <span key={i} className={kind ? `patch-${kind}` : undefined}>
            {line}
            {"\n"}
          </span>
        );
      })}
    </pre>
  );
}

/** True on macOS, where the allow shortcut is ⌘ rather than Ctrl. */
const onMac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
export const ALLOW_KEYS = onMac ? "⌘↵" : "Ctrl+Enter";

function ApprovalDialog() {
  const { ctl } = useApp();
  const q = useAppState((s) => s.live[s.activeId]?.approval);
  useEffect(() => {
    if (!q) return;
    // Bare Enter answers nothing: a key meant for the composer must not run a command.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        ctl.turns.answerApproval(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [q, ctl]);
  if (!q) return null;
  const rules = q.rules ?? [];
  const patch = q.tool === "apply_patch" ? patchOf(q.input) : "";
  return (
    <Modal
      label="是否允许这次工具调用？"
      className="wide approval"
      focusDialog
      onEscape={() => ctl.turns.answerApproval(false)}
    >
      <div className="dialog-head">
        <ShieldAlert size={20} className="warn" />
        <h2>是否允许这次工具调用？</h2>
      </div>
      <p className="approval-summary">
        {q.summary || `调用工具 ${q.tool}`}
        <code className="inline tool-name">{q.tool}</code>
      </p>
      {q.tool === "shell" && q.command ? (
        <pre className="dialog-pre command">
          <span className="prompt-mark">$ </span>
          {q.command}
        </pre>
      ) : q.changes && q.changes.length > 0 ? (
        <div className="approval-diff">
          {q.changes.map((c) => (
            <div key={c.path} className="approval-file">
              <div className="approval-file-head">
                <span className="tag">{c.kind === "created" ? "新建" : "修改"}</span>
                <span className="path-name">{c.display || c.path}</span>
                <span className="count add">+{c.added}</span>
                <span className="count del">-{c.removed}</span>
              </div>
              <DiffView lines={c.preview} />
            </div>
          ))}
        </div>
      ) : patch ? (
        <PatchText patch={patch} />
      ) : (
        <details className="approval-input">
          <summary>参数</summary>
          <pre className="dialog-pre">{q.input ? prettyArgs(q.input) : "（无参数）"}</pre>
        </details>
      )}
      <div className="dialog-foot">
        <button
          type="button"
          className="btn"
          aria-label="拒绝"
          aria-keyshortcuts="Escape"
          onClick={() => ctl.turns.answerApproval(false)}
        >
          拒绝 <kbd>Esc</kbd>
        </button>
        {rules.length > 0 && (
          <button type="button" className="btn" onClick={() => ctl.turns.answerApproval("conversation")}>
            本次对话都允许 {rules.map(ruleLabel).join("、")}
          </button>
        )}
        <button
          type="button"
          className="btn primary"
          aria-label="允许"
          aria-keyshortcuts="Control+Enter"
          onClick={() => ctl.turns.answerApproval(true)}
        >
          允许 <kbd>{ALLOW_KEYS}</kbd>
        </button>
      </div>
    </Modal>
  );
}

const REASON_HINT = "拒绝时可选填写理由，会反馈给模型…";

/** The optional reason of a refusal and the two answers. */
function ReasonFoot({
  refuse,
  approve,
  danger = false,
  onAnswer,
}: {
  refuse: string;
  approve: string;
  danger?: boolean;
  onAnswer: (approve: boolean, reason: string) => void;
}) {
  const [reason, setReason] = useState("");
  return (
    <>
      <textarea
        className="reason"
        placeholder={REASON_HINT}
        aria-label={REASON_HINT}
        value={reason}
        onChange={(e) => setReason(e.target.value)}
        rows={2}
      />
      <div className="dialog-foot">
        <button type="button" className={`btn${danger ? " danger" : ""}`} onClick={() => onAnswer(false, reason)}>
          {refuse}
        </button>
        <button type="button" className="btn primary" onClick={() => onAnswer(true, "")}>
          {approve}
        </button>
      </div>
    </>
  );
}

function PlanDialog() {
  const { ctl } = useApp();
  const q = useAppState((s) => s.live[s.activeId]?.plan);
  if (!q) return null;
  return (
    <Modal label="是否按这个计划执行？" className="wide">
      <div className="dialog-head">
        <ListChecks size={20} className="accent" />
        <h2>是否按这个计划执行？</h2>
      </div>
      {q.summary && <p>{q.summary}</p>}
      <ol className="plan-steps">
        {q.steps.map((s, i) => (
          <li key={i}>{s}</li>
        ))}
      </ol>
      {q.risks.length > 0 && (
        <div className="risk-block">
          <strong>风险</strong>
          <ul>
            {q.risks.map((r, i) => (
              <li key={i}>{r}</li>
            ))}
          </ul>
        </div>
      )}
      <ReasonFoot refuse="拒绝" approve="批准并执行" onAnswer={(ok, reason) => ctl.turns.answerPlan(ok, reason)} />
    </Modal>
  );
}

function ReviewDialog() {
  const { ctl } = useApp();
  const q = useAppState((s) => s.live[s.activeId]?.review);
  if (!q) return null;
  const added = q.changes.reduce((n, c) => n + c.added, 0);
  const removed = q.changes.reduce((n, c) => n + c.removed, 0);
  return (
    <Modal label="审阅本次改动" className="wide">
      <div className="dialog-head">
        <FileDiff size={20} className="accent" />
        <h2>审阅本次改动</h2>
        <span className="count add">+{added}</span>
        <span className="muted">/</span>
        <span className="count del">-{removed}</span>
      </div>
      <ul className="review-files">
        {q.changes.map((c) => (
          <li key={c.path}>
            <span className="tag">{c.kind === "created" ? "新增" : "修改"}</span>
            <span className="path-name">{c.display || c.path}</span>
            <span className="count add">+{c.added}</span>
            <span className="muted">/</span>
            <span className="count del">-{c.removed}</span>
          </li>
        ))}
      </ul>
      <ReasonFoot
        refuse="拒绝并回滚"
        approve="接受改动"
        danger
        onAnswer={(ok, reason) => ctl.turns.answerReview(ok, reason)}
      />
    </Modal>
  );
}

/** The questions of the open conversation's turn; others wait until theirs is opened. */
export function QuestionDialogs() {
  const convId = useAppState((s) => s.activeId);
  return (
    <>
      <ApprovalDialog key={`a-${convId}`} />
      <PlanDialog key={`p-${convId}`} />
      <ReviewDialog key={`r-${convId}`} />
    </>
  );
}

const confirmTexts: Record<string, { title: string; text: string; check: string; button: string }> = {
  auto: {
    title: "确认启用 Auto review（实验）？",
    text: "Auto review 在没有沙箱的情况下运行：每次工具调用执行前，都由与智能体相同的模型先审查一遍。这是一项实验功能，审查可能误放行或误拒绝调用，并且会额外消耗 token。",
    check: "我已了解这些风险，并愿意继续",
    button: "启用 Auto review",
  },
  "danger-full-access": {
    title: "确认启用完全权限？",
    text: "启用完全权限后，智能体将减少确认步骤，并且可以直接执行更多操作，包括敏感操作、文件修改或外部命令。仅建议在你信任当前任务时使用。",
    check: "我已了解风险，并愿意继续",
    button: "启用完全权限",
  },
};

export function PresetConfirm({ preset, onDone }: { preset: PermissionPreset; onDone: () => void }) {
  const { ctl } = useApp();
  const [ticked, setTicked] = useState(false);
  const t = confirmTexts[preset.id] ?? {
    title: `确认启用${preset.name}？`,
    text: preset.description,
    check: "我已了解风险，并愿意继续",
    button: `启用${preset.name}`,
  };
  return (
    <Modal label={t.title} onBackdrop={onDone} onEscape={onDone}>
      <div className="dialog-head">
        <ShieldAlert size={20} className="warn" />
        <h2>{t.title}</h2>
      </div>
      <p>{t.text}</p>
      <label className="check">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} data-autofocus />
        {t.check}
      </label>
      <div className="dialog-foot">
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button
          type="button"
          className="btn danger"
          disabled={!ticked}
          onClick={() => {
            onDone();
            void ctl.session.setPermission(preset.id);
          }}
        >
          {t.button}
        </button>
      </div>
    </Modal>
  );
}

/** In the browser there is no native chooser: the page asks for the path. */
export function WorkspaceDialog({ onDone }: { onDone: () => void }) {
  const { ctl } = useApp();
  const current = useAppState((s) => s.permissions?.workspace ?? "");
  const [path, setPath] = useState(current);
  const submit = () => {
    onDone();
    void ctl.session.setWorkspace(path.trim());
  };
  return (
    <Modal label="选择工作目录" onBackdrop={onDone} onEscape={onDone}>
      <div className="dialog-head">
        <h2>选择工作目录</h2>
      </div>
      <input
        className="mono"
        value={path}
        aria-label="工作目录的绝对路径"
        placeholder="/home/me/project"
        onChange={(e) => setPath(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && submit()}
      />
      <div className="dialog-foot">
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button type="button" className="btn primary" onClick={submit} disabled={!path.trim()}>
          确定
        </button>
      </div>
    </Modal>
  );
}
