// One confirmation dialog for the page, asked for by text.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";

type Ask = (text: string) => Promise<boolean>;
const ConfirmContext = createContext<Ask>(async () => false);

export function useConfirm(): Ask {
  return useContext(ConfirmContext);
}

export function ConfirmProvider({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<{ text: string; done: (v: boolean) => void } | null>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const ask = useCallback<Ask>((text) => new Promise((done) => setPending({ text, done })), []);
  const answer = (v: boolean) => {
    pending?.done(v);
    setPending(null);
  };
  useEffect(() => okRef.current?.focus(), [pending]);
  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {pending && (
        <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && answer(false)}>
          <div
            className="dialog small"
            role="alertdialog"
            aria-modal="true"
            aria-label={pending.text}
            onKeyDown={(e) => e.key === "Escape" && answer(false)}
          >
            <p className="dialog-text">{pending.text}</p>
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
      )}
    </ConfirmContext.Provider>
  );
}
