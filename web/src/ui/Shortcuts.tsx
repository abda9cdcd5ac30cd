// The keyboard shortcuts at work on the page, and the sheet listing them.
import { Fragment, useEffect, useRef } from "react";
import { useApp } from "../app/context";
import { isTyping, SHORTCUTS, shortcutFor, type ShortcutAction } from "../app/shortcuts";
import { isBusy } from "../state/conversation";
import { Modal } from "./common/Modal";

/**
 * Runs `run` for each shortcut pressed on the page. A key another part of
 * the page already handled (a popover or a field closing on Escape) is
 * left alone.
 */
export function useShortcuts(run: (action: ShortcutAction) => void): void {
  const { ctl } = useApp();
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const target = document.activeElement;
      const s = ctl.store.getState();
      const inComposer = !!target?.closest(".composer") && target instanceof HTMLTextAreaElement;
      const action = shortcutFor(e, {
        typing: isTyping(target),
        inComposer,
        composerEmpty: s.draft.trim() === "",
        busy: isBusy(s, s.activeId),
        dialogOpen: document.querySelector('[aria-modal="true"]') !== null,
      });
      if (!action) return;
      e.preventDefault();
      latest.current(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ctl]);
}

export function ShortcutHelp({ onClose }: { onClose: () => void }) {
  return (
    <Modal label="键盘快捷键" className="shortcut-help" onBackdrop={onClose} onEscape={onClose}>
      <div className="dialog-head">
        <h2>键盘快捷键</h2>
      </div>
      <table className="shortcut-table">
        <tbody>
          {SHORTCUTS.map((s) => (
            <tr key={s.action}>
              <td>{s.label}</td>
              <td className="shortcut-keys">
                {s.keys.map((alt, i) => (
                  <Fragment key={i}>
                    {i > 0 && <span className="muted"> 或 </span>}
                    {alt.map((k, j) => (
                      <Fragment key={j}>
                        {j > 0 && <span className="muted">+</span>}
                        <kbd>{k}</kbd>
                      </Fragment>
                    ))}
                  </Fragment>
                ))}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted small">Ctrl 组合键在输入框里也有效；单个按键只在没有输入文字时生效。</p>
      <div className="dialog-foot">
        <button type="button" className="btn primary" onClick={onClose}>
          知道了
        </button>
      </div>
    </Modal>
  );
}
