// The panels above the composer that follow the open conversation's turn.
import {
  ArrowUpToLine,
  Bot,
  ChevronDown,
  ChevronRight,
  Circle,
  CircleCheck,
  CircleDot,
  CircleX,
  ListTodo,
  Loader2,
  Pencil,
  Activity,
  Trash2,
  Clock,
} from "lucide-react";
import { useState, type ReactNode } from "react";
import type { Step, SubagentResult } from "../../api/generated";
import { useApp } from "../../app/context";
import { formatDuration, squash } from "../../state/format";
import type { LiveState, QueueEntry } from "../../state/types";
import { distinct, toolIcon, toolVerb } from "../chat/tool-labels";

function Panel({
  label,
  icon,
  summary,
  className = "",
  children,
  defaultOpen = false,
}: {
  label: string;
  icon: ReactNode;
  summary: ReactNode;
  className?: string;
  children: ReactNode;
  defaultOpen?: boolean;
}) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <section className={`panel ${className}${open ? " open" : ""}`} aria-label={label}>
      <button type="button" className="panel-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {icon}
        {summary}
        {open ? <ChevronDown size={14} className="push" /> : <ChevronRight size={14} className="push" />}
      </button>
      {open && <div className="panel-body">{children}</div>}
    </section>
  );
}

function TraceRow({ step }: { step: Step }) {
  const [open, setOpen] = useState(false);
  const Icon = toolIcon(step.tool);
  const input = squash(step.input, 120) || step.tool;
  return (
    <li className={`trace-row${step.err ? " failed" : ""}`}>
      <button type="button" className="trace-row-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon size={13} />
        <span className="trace-verb">{toolVerb(step.tool)}</span>
        <span className="trace-input">{input}</span>
        {step.durationMs > 0 && <span className="muted small">{formatDuration(step.durationMs)}</span>}
      </button>
      {open && (
        <div className="trace-detail">
          <div className="trace-label">参数</div>
          <pre>{step.input || "（无参数）"}</pre>
          <div className="trace-label">
            结果{step.truncated && <span className="muted">已截断（共 {step.outputBytes} 字节）</span>}
          </div>
          <pre className={step.err ? "danger" : ""}>{step.err || step.output || "（无输出）"}</pre>
        </div>
      )}
    </li>
  );
}

export function TracePanel({ live, busy }: { live: LiveState; busy: boolean }) {
  const failed = live.steps.filter((s) => s.err).length;
  const verbs = distinct(live.steps.map((s) => toolVerb(s.tool)));
  let counts: string;
  if (live.steps.length > 0) counts = `${live.steps.length} 步${failed > 0 ? ` · ${failed} 步失败` : ""}`;
  else if (live.reasoning) counts = "思考中";
  else counts = "准备中";
  return (
    <Panel
      label="执行记录"
      className={failed > 0 ? "failed" : ""}
      icon={busy ? <Loader2 size={14} className="spin" /> : <Activity size={14} />}
      summary={
        <>
          <span className="panel-title">{busy ? "执行中" : "执行记录"}</span>
          <span className="muted">{counts}</span>
          {verbs.length > 0 && (
            <span className="panel-preview">
              {verbs.slice(0, 4).join("、")}
              {verbs.length > 4 ? " 等" : ""}
            </span>
          )}
        </>
      }
    >
      <ol className="trace-list">
        {live.steps.map((s, i) => (
          <TraceRow key={i} step={s} />
        ))}
      </ol>
    </Panel>
  );
}

const todoIcon = (status: string) =>
  status === "completed" ? (
    <CircleCheck size={14} className="ok" />
  ) : status === "in_progress" ? (
    <CircleDot size={14} className="accent" />
  ) : (
    <Circle size={14} className="muted" />
  );

export function TaskPanel({ live }: { live: LiveState }) {
  const doing = live.todos.filter((t) => t.status === "in_progress").length;
  const waiting = live.todos.filter((t) => t.status !== "in_progress" && t.status !== "completed").length;
  const parts = [doing > 0 ? `${doing} 进行中` : "", waiting > 0 ? `${waiting} 待处理` : ""].filter(Boolean);
  return (
    <Panel
      label="待办清单"
      icon={<ListTodo size={14} />}
      summary={
        <>
          <span className="panel-title">待办清单</span>
          <span className="muted">{parts.length > 0 ? parts.join(" · ") : "全部完成"}</span>
        </>
      }
    >
      <ul className="todo-list">
        {live.todos.map((t, i) => (
          <li key={i} className={`todo ${t.status}`}>
            {todoIcon(t.status)}
            <span>{t.content}</span>
          </li>
        ))}
      </ul>
    </Panel>
  );
}

/**
 * A finished turn's panels folded into one: what ran (with its failures),
 * the todo list and the sub-agents, opened on demand.
 */
export function ActivityPanel({ live, convId }: { live: LiveState; convId: string }) {
  const failed = live.steps.filter((s) => s.err).length;
  const subagents = Object.keys(live.subagents).length;
  const todosDone = live.todos.filter((t) => t.status === "completed").length;
  const parts = [
    live.steps.length > 0 ? `${live.steps.length} 步` : "",
    failed > 0 ? `${failed} 步失败` : "",
    live.todos.length > 0 ? `待办 ${todosDone}/${live.todos.length}` : "",
    subagents > 0 ? `${subagents} 个子代理` : "",
  ].filter(Boolean);
  return (
    <Panel
      label="本轮活动"
      className={`activity${failed > 0 ? " failed" : ""}`}
      icon={<Activity size={14} />}
      summary={
        <>
          <span className="panel-title">本轮活动</span>
          <span className="muted">{parts.join(" · ")}</span>
        </>
      }
    >
      {(live.steps.length > 0 || live.reasoning) && <TracePanel live={live} busy={false} />}
      {live.todos.length > 0 && <TaskPanel live={live} />}
      {subagents > 0 && <SubagentPanel live={live} convId={convId} />}
    </Panel>
  );
}

const subagentLabel: Record<string, string> = {
  running: "运行中",
  completed: "已完成",
  failed: "失败",
  cancelled: "已取消",
};

function subagentLine(r: SubagentResult): string {
  if (r.error) return r.error;
  const first =
    r.report
      .split("\n")
      .find((l) => l.trim() !== "")
      ?.trim() ?? "";
  return [...first].length > 160 ? `${[...first].slice(0, 160).join("")}…` : first;
}

export function SubagentPanel({ live, convId }: { live: LiveState; convId: string }) {
  const { ctl } = useApp();
  const all = Object.values(live.subagents);
  const running = all.filter((r) => r.status === "running").length;
  return (
    <Panel
      label="子代理"
      icon={<Bot size={14} />}
      summary={
        <>
          <span className="panel-title">子代理</span>
          <span className="muted">{running > 0 ? `${running}/${all.length} 运行中` : `${all.length} 个已结束`}</span>
        </>
      }
    >
      <ul className="subagent-list">
        {all.map((r) => (
          <li key={r.name} className={`subagent ${r.status}`}>
            {r.status === "running" ? (
              <Loader2 size={14} className="spin" />
            ) : r.status === "completed" ? (
              <CircleCheck size={14} className="ok" />
            ) : (
              <CircleX size={14} className="danger" />
            )}
            <span className="subagent-name">{r.name}</span>
            <span className="tag">{subagentLabel[r.status] ?? r.status}</span>
            {r.rounds > 0 && <span className="muted small">{r.rounds} 步</span>}
            <span className="subagent-line">{subagentLine(r)}</span>
          </li>
        ))}
      </ul>
      <button
        type="button"
        className="btn ghost small"
        onClick={() => ctl.store.dispatch({ type: "live/clearFinishedSubagents", convId })}
      >
        清除已结束
      </button>
    </Panel>
  );
}

export function QueuePanel({ entries, convId }: { entries: QueueEntry[]; convId: string }) {
  const { ctl } = useApp();
  const d = ctl.store.dispatch;
  return (
    <Panel
      label="排队消息"
      icon={<Clock size={14} />}
      summary={<span className="panel-title">{entries.length} 条排队消息</span>}
    >
      <ol className="queue-list">
        {entries.map((e, i) => (
          <li key={e.id} className="queue-entry">
            <span className="queue-pos">{i + 1}</span>
            <span className="queue-text">{e.text || "（仅图片）"}</span>
            {e.attachments
              .filter((a) => a.kind === "image")
              .map((a) => (
                <img key={a.id} src={a.dataUrl} alt={a.name} className="thumb small" />
              ))}
            <span className="queue-actions">
              <button
                type="button"
                className="icon-btn small"
                title="编辑：放回输入框"
                aria-label="编辑：放回输入框"
                onClick={() => d({ type: "queue/take", convId, entryId: e.id })}
              >
                <Pencil size={13} />
              </button>
              <button
                type="button"
                className="icon-btn small"
                title="删除"
                aria-label="删除"
                onClick={() => d({ type: "queue/remove", convId, entryId: e.id })}
              >
                <Trash2 size={13} />
              </button>
              <button
                type="button"
                className="icon-btn small"
                title="置顶：下一条发送"
                aria-label="置顶：下一条发送"
                disabled={i === 0}
                onClick={() => d({ type: "queue/toFront", convId, entryId: e.id })}
              >
                <ArrowUpToLine size={13} />
              </button>
            </span>
          </li>
        ))}
      </ol>
    </Panel>
  );
}
