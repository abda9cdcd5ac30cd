// One confirmation dialog for the page, asked for by text; optionally with
// a checkbox for a choice that goes with the answer.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useFocusTrap, wrapTab } from "./Modal";

type Ask = (text: string) => Promise<boolean>;
export interface Choice {
  ok: boolean;
  /** The checkbox's state when confirmed; false otherwise. */
  checked: boolean;
}
type AskWithOption = (text: string, option: string) => Promise<Choice>;

interface Pending {
  text: string;
  option?: string;
  done: (c: Choice) => void;
}

const ConfirmContext = createContext<(p: Omit<Pending, "done">) => Promise<Choice>>(async () => ({
  ok: false,
  checked: false,
}));

export function useConfirm(): Ask {
  const ask = useContext(ConfirmContext);
  return useCallback((text: string) => ask({ text }).then((c) => c.ok), [ask]);
}

export function useConfirmWithOption(): AskWithOption {
  const ask = useContext(ConfirmContext);
  return useCallback((text: string, option: string) => ask({ text, option }), [ask]);
}

export function ConfirmProvider({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<Pending | null>(null);
  const ask = useCallback((p: Omit<Pending, "done">) => new Promise<Choice>((done) => setPending({ ...p, done })), []);
  const answer = (c: Choice) => {
    pending?.done(c);
    setPending(null);
  };
  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {pending && <ConfirmDialog text={pending.text} option={pending.option} answer={answer} />}
    </ConfirmContext.Provider>
  );
}

function ConfirmDialog({ text, option, answer }: { text: string; option?: string; answer: (c: Choice) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const [checked, setChecked] = useState(false);
  const no = { ok: false, checked: false };
  useFocusTrap(ref);
  useEffect(() => okRef.current?.focus(), [text]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && answer(no)}>
      <div
        ref={ref}
        className="dialog small"
        role="alertdialog"
        aria-modal="true"
        aria-label={text}
        onKeyDown={(e) => {
          if (e.key === "Escape") answer(no);
          wrapTab(e);
        }}
      >
        <p className="dialog-text">{text}</p>
        {option && (
          <label className="dialog-option">
            <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
            {option}
          </label>
        )}
        <div className="dialog-foot">
          <button type="button" className="btn" onClick={() => answer(no)}>
            取消
          </button>
          <button type="button" className="btn primary" ref={okRef} onClick={() => answer({ ok: true, checked })}>
            确定
          </button>
        </div>
      </div>
    </div>
  );
}
