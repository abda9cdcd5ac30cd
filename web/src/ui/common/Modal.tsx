// The page's one modal frame: a backdrop, focus on the first control (or the
// dialog itself) and Escape handled where the dialog asks for it.
import { useEffect, useRef, type ReactNode } from "react";

export function Modal({
  label,
  children,
  onBackdrop,
  onEscape,
  className = "",
  focusDialog = false,
}: {
  label: string;
  children: ReactNode;
  onBackdrop?: () => void;
  onEscape?: () => void;
  className?: string;
  /** Focus the dialog itself, so that a key typed as it appears answers nothing. */
  focusDialog?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (focusDialog) {
      el.focus();
      return;
    }
    for (const sel of ["[data-autofocus]", "textarea, input", "button.primary", "button"]) {
      const target = el.querySelector<HTMLElement>(sel);
      if (target) {
        target.focus();
        break;
      }
    }
  }, [focusDialog]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onBackdrop?.()}>
      <div
        ref={ref}
        className={`dialog ${className}`}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onKeyDown={(e) => {
          if (e.key === "Escape" && onEscape) {
            e.stopPropagation();
            onEscape();
          }
        }}
      >
        {children}
      </div>
    </div>
  );
}
