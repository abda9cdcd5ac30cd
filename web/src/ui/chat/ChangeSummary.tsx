import { ChevronDown, ChevronRight, File, FolderOpen, Undo2 } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import type { FileChange } from "../../api/generated";
import { useApp } from "../../app/context";

export function changeHeadline(changes: FileChange[]): string {
  const created = changes.filter((c) => c.kind === "created").length;
  if (created === changes.length) return `已创建 ${created} 个文件`;
  if (created === 0) return `已编辑 ${changes.length} 个文件`;
  return `已创建 ${created} 个、编辑 ${changes.length - created} 个文件`;
}

function splitPath(display: string): [string, string] {
  const at = display.lastIndexOf("/");
  return at < 0 ? ["", display] : [display.slice(0, at + 1), display.slice(at + 1)];
}

// The diff is drawn by a chunk of its own, fetched when a file is first opened.
const DiffView = lazy(() => import("./DiffView").then((m) => ({ default: m.DiffView })));

function FileRow({ change }: { change: FileChange }) {
  const { ctl } = useApp();
  const [open, setOpen] = useState(false);
  const [dir, name] = splitPath(change.display || change.path);
  return (
    <li className="change-file">
      <button type="button" className="change-file-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span className="path">
          <span className="path-dir">{dir}</span>
          <span className="path-name">{name}</span>
        </span>
        <span className="count add">+{change.added}</span>
        <span className="count del">-{change.removed}</span>
      </button>
      {open && (
        <div className="change-file-body">
          <div className="change-file-meta">
            <span className="tag">{change.kind === "created" ? "新建" : "修改"}</span>
            <span>
              {change.linesBefore} → {change.linesAfter} 行
            </span>
            <button
              type="button"
              className="btn ghost small"
              title="在文件夹中打开"
              onClick={() => void ctl.session.reveal(change.path)}
            >
              <FolderOpen size={13} /> 打开位置
            </button>
          </div>
          <Suspense fallback={<div className="diff" aria-busy="true" />}>
            <DiffView lines={change.preview} />
          </Suspense>
        </div>
      )}
    </li>
  );
}

export function ChangeSummary({
  changes,
  undone = false,
  onUndo,
}: {
  changes: FileChange[];
  undone?: boolean;
  /** Undoes the turn's file changes; resolves with why it could not ("" when done). */
  onUndo?: () => Promise<string>;
}) {
  const [open, setOpen] = useState(false);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState("");
  const added = changes.reduce((n, c) => n + c.added, 0);
  const removed = changes.reduce((n, c) => n + c.removed, 0);
  const undo = async () => {
    if (!onUndo) return;
    setWorking(true);
    setResult(await onUndo());
    setWorking(false);
  };
  return (
    <div className={`change-summary${undone ? " undone" : ""}`}>
      <div className="change-bar">
        <button type="button" className="change-head" aria-expanded={open} onClick={() => setOpen(!open)}>
          <File size={14} />
          <span>{changeHeadline(changes)}</span>
          <span className="count add">+{added}</span>
          <span className="count del">-{removed}</span>
          {undone && <span className="tag">已撤销</span>}
          {open ? <ChevronDown size={14} className="push" /> : <ChevronRight size={14} className="push" />}
        </button>
        {onUndo && (
          <button
            type="button"
            className="btn ghost small change-undo full-only"
            title="把这一轮改过的文件恢复成这一轮之前的样子"
            disabled={working}
            onClick={() => void undo()}
          >
            <Undo2 size={13} /> 撤销本轮文件修改
          </button>
        )}
      </div>
      {result && <div className="result-line warn change-result">{result}</div>}
      {open && (
        <ul className="change-files">
          {changes.map((c) => (
            <FileRow key={c.path} change={c} />
          ))}
        </ul>
      )}
    </div>
  );
}
