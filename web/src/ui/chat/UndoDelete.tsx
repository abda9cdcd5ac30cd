import { Undo2 } from "lucide-react";
import { useApp, useAppState } from "../../app/context";

/** The bar that offers to restore the conversation deleted last, while it can be. */
export function UndoDelete() {
  const { ctl } = useApp();
  const deleted = useAppState((s) => s.lastDeleted);
  if (!deleted) return null;
  return (
    <div className="undo-toast" role="status">
      <span className="undo-text">已删除「{deleted.conv.title}」</span>
      <button type="button" className="btn small" onClick={() => ctl.turns.restoreConversation(deleted.conv.id)}>
        <Undo2 size={13} /> 撤销
      </button>
    </div>
  );
}
