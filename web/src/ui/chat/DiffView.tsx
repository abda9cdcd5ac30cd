// A file's changes, line by line, with the old and new line numbers.
import { memo } from "react";
import type { DiffLine } from "../../api/generated";

const DiffRow = memo(function DiffRow({ line }: { line: DiffLine }) {
  if (line.gap) {
    return (
      <div className="diff-row gap">
        <span className="diff-no" />
        <span className="diff-no" />
        <span className="diff-mark">⋮</span>
        <span className="diff-text" />
      </div>
    );
  }
  const mark = line.kind === "add" ? "+" : line.kind === "del" ? "-" : " ";
  return (
    <div className={`diff-row ${line.kind}`}>
      <span className="diff-no">{line.oldNo > 0 ? line.oldNo : ""}</span>
      <span className="diff-no">{line.newNo > 0 ? line.newNo : ""}</span>
      <span className="diff-mark">{mark}</span>
      <span className="diff-text">{line.text}</span>
    </div>
  );
});

export function DiffView({ lines }: { lines: DiffLine[] }) {
  if (lines.length === 0) return <div className="diff-empty">（无差异内容）</div>;
  return (
    <div className="diff" role="table" aria-label="差异">
      {lines.map((l, i) => (
        <DiffRow key={i} line={l} />
      ))}
    </div>
  );
}
