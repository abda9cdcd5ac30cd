// One confirmation dialog for the page, asked for by text.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useFocusTrap, wrapTab } from "./Modal";

type Ask = (text: string) => Promise<boolean>;
const ConfirmContext = createContext<Ask>(async () => false);

export function useConfirm(): Ask {
  return useContext(ConfirmContext);
}

export function ConfirmProvider({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<{ text: string; done: (v: boolean) => void } | null>(null);
  const ask = useCallback<Ask>((text) => new Promise((done) => setPending({ text, done })), []);
  const answer = (v: boolean) => {
    pending?.done(v);
    setPending(null);
  };
  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {pending && <ConfirmDialog text={pending.text} answer={answer} />}
    </ConfirmContext.Provider>
  );
}

function ConfirmDialog({ text, answer }: { text: string; answer: (v: boolean) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  useFocusTrap(ref);
  useEffect(() => okRef.current?.focus(), [text]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && answer(false)}>
      <div
        ref={ref}
        className="dialog small"
        role="alertdialog"
        aria-modal="true"
        aria-label={text}
        onKeyDown={(e) => {
          if (e.key === "Escape") answer(false);
          wrapTab(e);
        }}
      >
        <p className="dialog-text">{text}</p>
        <div className="dialog-foot">
          <button type="button" className="btn" onClick={() => answer(false)}>
            取消
          </button>
          <button type="button" className="btn primary" ref={okRef} onClick={() => answer(true)}>
            确定
          </button>
        </div>
      </div>
    </div>
  );
}
