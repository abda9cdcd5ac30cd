import { Check, ChevronLeft, ChevronRight, Copy, Layers, Pencil, RotateCcw, Trash2, Undo2, User } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useApp } from "../../app/context";
import { useFlash } from "../../app/hooks";
import { branchPoint } from "../../state/branches";
import { stripToolNotes, summaryBody } from "../../state/conversation";
import { formatTokens, head, messageTime, squash } from "../../state/format";
import type { Attachment, ChatMessage } from "../../state/types";
import { ChangeSummary } from "./ChangeSummary";
import { useConfirm, useConfirmWithOption } from "../common/confirm";
import { Markdown } from "./MarkdownView";
import { FailedLine, RetryLine, Thinking, ToolCalls } from "./MessageParts";

export interface Author {
  name: string;
  avatar: string;
}

export function Avatar({ glyph, size = 30 }: { glyph: string; size?: number }) {
  return (
    <span className="avatar" style={{ width: size, height: size, fontSize: size * 0.55 }} aria-hidden="true">
      {glyph ? glyph : <img src="./appicon.png" alt="" width={size} height={size} />}
    </span>
  );
}

function AttachmentList({ items }: { items: Attachment[] }) {
  return (
    <div className="msg-attachments">
      {items.map((a) =>
        a.kind === "image" ? (
          <img key={a.id} className="msg-image" src={a.dataUrl} title={a.name} alt={a.name} />
        ) : (
          <span key={a.id} className="chip" title={`${a.name}（${a.lines ?? 0} 行）`}>
            {a.name}
          </span>
        ),
      )}
    </div>
  );
}

function Editor({ msg, onDone }: { msg: ChatMessage; onDone: () => void }) {
  const { ctl } = useApp();
  const [text, setText] = useState(msg.content);
  const [result, setResult] = useState("");
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const save = () => {
    const r = ctl.turns.editAndResend(msg.id, text);
    if (r) setResult(r);
    else onDone();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") onDone();
    else if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      save();
    }
  };
  return (
    <div className="msg-editor">
      <textarea
        ref={ref}
        value={text}
        aria-label="编辑消息"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
        rows={Math.min(12, Math.max(3, text.split("\n").length))}
      />
      <div className="msg-editor-foot">
        <span className="muted">Ctrl+Enter 保存并重新发送</span>
        <button type="button" className="btn" onClick={onDone}>
          取消
        </button>
        <button type="button" className="btn primary" onClick={save}>
          保存并重发
        </button>
      </div>
      {result && <div className="result-line warn">{result}</div>}
    </div>
  );
}

/** When the message was written; shown while the pointer is over the message. */
function Time({ at }: { at: number }) {
  const t = messageTime(at, new Date());
  return (
    <time className="msg-time muted small" dateTime={new Date(at).toISOString()} title={t.full}>
      {t.short}
    </time>
  );
}

// While the conversation works only copying is offered; the other actions
// carry the class "full-only", which the stylesheet hides then (a failed
// message keeps them). So starting or ending a turn re-renders no message.
function Actions({ msg, onEdit, onResult }: { msg: ChatMessage; onEdit: () => void; onResult: (t: string) => void }) {
  const { ctl, bridge } = useApp();
  const confirm = useConfirm();
  const confirmWithOption = useConfirmWithOption();
  const [copied, flash] = useFlash(1400);
  const user = msg.role === "user";
  return (
    <div className="msg-actions">
      <button
        type="button"
        className="icon-btn"
        title="复制全文"
        aria-label="复制全文"
        onClick={() => void bridge.copyText(msg.content).then(flash)}
      >
        {copied ? <Check size={14} /> : <Copy size={14} />}
        {copied && <span className="flash">已复制</span>}
      </button>
      <span className="full-only">
        {user && (
          <button
            type="button"
            className="icon-btn"
            title="编辑后重新发送"
            aria-label="编辑后重新发送"
            onClick={onEdit}
          >
            <Pencil size={14} />
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          title={user ? "重新发送这条输入" : "重新生成这条回复"}
          aria-label={user ? "重新发送这条输入" : "重新生成这条回复"}
          onClick={() => onResult(ctl.turns.resendFrom(msg.id))}
        >
          <RotateCcw size={14} />
        </button>
        {user && (
          <button
            type="button"
            className="icon-btn"
            title="撤回这条输入及之后的回复"
            aria-label="撤回这条输入及之后的回复"
            onClick={async () => {
              const ask = "撤回这条输入，并丢弃它之后的所有回复？";
              // A turn that changed files offers to take those changes back too.
              if (ctl.turns.undoableAfter(msg.id).length === 0) {
                if (await confirm(ask)) ctl.turns.withdraw(msg.id);
                return;
              }
              const c = await confirmWithOption(ask, "撤销本轮文件修改");
              if (c.ok) onResult(await ctl.turns.withdrawTurn(msg.id, c.checked));
            }}
          >
            <Undo2 size={14} />
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          title={user ? "删除这条输入" : "删除这条回复"}
          aria-label={user ? "删除这条输入" : "删除这条回复"}
          onClick={async () => {
            if (await confirm("删除这一条消息？")) ctl.turns.deleteMessage(msg.id);
          }}
        >
          <Trash2 size={14} />
        </button>
      </span>
    </div>
  );
}

/** "‹ 1/2 ›" on the first message of a continuation that has alternatives. */
function BranchPager({ msg }: { msg: ChatMessage }) {
  const { ctl } = useApp();
  const p = branchPoint(msg);
  if (!p) return null;
  return (
    <span className="branch-pager" role="group" aria-label="分支">
      <button
        type="button"
        className="icon-btn full-only"
        title="上一个分支"
        aria-label="上一个分支"
        disabled={p.at === 0}
        onClick={() => ctl.turns.switchBranch(msg.id, p.at - 1)}
      >
        <ChevronLeft size={14} />
      </button>
      <span className="branch-count">
        {p.at + 1}/{p.count}
      </span>
      <button
        type="button"
        className="icon-btn full-only"
        title="下一个分支"
        aria-label="下一个分支"
        disabled={p.at === p.count - 1}
        onClick={() => ctl.turns.switchBranch(msg.id, p.at + 1)}
      >
        <ChevronRight size={14} />
      </button>
    </span>
  );
}

export const MessageView = memo(function MessageView({ msg, author }: { msg: ChatMessage; author: Author }) {
  const { ctl } = useApp();
  const [editing, setEditing] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [result, setResult] = useState("");
  const user = msg.role === "user";
  const who = user ? "你" : author.name;
  const hasSteps = (msg.steps?.length ?? 0) > 0;
  const visible = useMemo(
    () => (!user && hasSteps ? stripToolNotes(msg.content) : msg.content),
    [user, hasSteps, msg.content],
  );

  if (msg.compaction) {
    const c = msg.compaction;
    return (
      <article className="msg summary-card" aria-label="上下文已压缩">
        <div className="card-head">
          <Layers size={15} />
          <strong>上下文已压缩</strong>
          <span className="muted">
            已折叠 {c.replacedMessages} 条 · 保留最近 {c.keptMessages} 条
            {c.freedTokens > 0 ? ` · 释放约 ${c.freedTokens} token` : ""}
          </span>
          <button type="button" className="btn ghost small push" onClick={() => ctl.turns.undoCompaction()}>
            展开原文
          </button>
        </div>
        <div className="summary-text">{summaryBody(msg.content)}</div>
      </article>
    );
  }
  if (msg.compacting) {
    return (
      <article className="msg summary-card working" aria-label="正在压缩上下文…">
        <div className="card-head">
          <Layers size={15} />
          <strong>正在压缩上下文…</strong>
          <span className="muted">把较早的对话交给模型整理成一条摘要</span>
        </div>
        <div className="summary-text">{msg.content || "正在阅读对话…"}</div>
      </article>
    );
  }
  if (msg.compacted && !expanded) {
    return (
      <button type="button" className="msg folded" onClick={() => setExpanded(true)} aria-expanded="false">
        <ChevronRight size={13} />
        <span className="muted">{user ? "你的这条已折叠 " : `${author.name}的这条已折叠 `}</span>
        <span className="folded-text">{head(squash(visible), 60)}</span>
      </button>
    );
  }

  const streaming = !!msg.streaming;
  const failed = !!msg.error;

  return (
    <article
      className={`msg ${user ? "from-user" : "from-assistant"}${failed ? " failed" : ""}${streaming ? " streaming" : ""}`}
      aria-label={who}
    >
      <div className="msg-avatar">
        {user ? (
          <span className="avatar user">
            <User size={16} />
          </span>
        ) : (
          <Avatar glyph={author.avatar} />
        )}
      </div>
      <div className="msg-main">
        <div className="msg-head">
          <span className="msg-author">{who}</span>
          {msg.createdAt > 0 && <Time at={msg.createdAt} />}
          <BranchPager msg={msg} />
          {msg.usage && !user && !streaming && (
            <span className="muted small">{formatTokens(msg.usage.totalTokens)} tok</span>
          )}
          <Actions msg={msg} onEdit={() => setEditing(true)} onResult={setResult} />
        </div>
        {msg.compacted && (
          <button type="button" className="btn ghost small" onClick={() => setExpanded(false)}>
            收起
          </button>
        )}
        {!user && msg.reasoning && <Thinking text={msg.reasoning} streaming={streaming} ms={msg.reasoningMs} />}
        {!user && hasSteps && <ToolCalls msg={msg} />}
        {editing ? (
          <Editor msg={msg} onDone={() => setEditing(false)} />
        ) : user ? (
          msg.content && <div className="bubble">{msg.content}</div>
        ) : visible ? (
          <Markdown text={visible} streaming={streaming} />
        ) : streaming ? (
          <div className="generating">
            正在生成…
            <span className="stream-cursor" aria-hidden="true" />
          </div>
        ) : null}
        {streaming && <RetryLine />}
        {msg.attachments && msg.attachments.length > 0 && <AttachmentList items={msg.attachments} />}
        {failed && <FailedLine error={msg.error ?? ""} onResend={() => setResult(ctl.turns.resendFrom(msg.id))} />}
        {result && <div className="result-line warn">{result}</div>}
        {!user && msg.changes && msg.changes.length > 0 && (
          <ChangeSummary
            changes={msg.changes}
            undone={!!msg.changesUndone}
            onUndo={msg.changesTurn && !msg.changesUndone ? () => ctl.turns.undoFileChanges(msg.id) : undefined}
          />
        )}
      </div>
    </article>
  );
});
