// The page's one modal frame: a backdrop, focus on the first control (or the
// dialog itself), Tab and Shift+Tab kept inside the dialog, focus given back
// to where it was when the dialog closes, and Escape handled where the
// dialog asks for it.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

const focusable = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The controls of a dialog that Tab reaches, in order. */
export function tabStops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(focusable)].filter((el) => !el.closest("[hidden], [inert]"));
}

/** The open dialogs, the innermost last: only it keeps the focus. */
const openDialogs: HTMLElement[] = [];

/**
 * Keeps the focus inside `dialog` while it is the innermost open one and
 * gives it back to the element that had it when the dialog goes.
 */
export function useFocusTrap(ref: React.RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openDialogs.push(dialog);
    // Focus that leaves by other means than Tab (a script, a click on
    // something behind the backdrop that can take focus) comes back.
    const onFocusIn = (e: FocusEvent) => {
      if (openDialogs[openDialogs.length - 1] !== dialog || dialog.contains(e.target as Node)) return;
      (tabStops(dialog)[0] ?? dialog).focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      if (before?.isConnected && before !== document.body) before.focus();
    };
  }, [ref]);
}

/** Tab from the last control goes to the first, Shift+Tab from the first to the last. */
export function wrapTab(e: KeyboardEvent<HTMLElement>): void {
  const dialog = e.currentTarget;
  if (e.key !== "Tab" || e.defaultPrevented) return;
  // A dialog opened inside this one keeps its own keys.
  if ((e.target as HTMLElement).closest('[role="dialog"], [role="alertdialog"]') !== dialog) return;
  const stops = tabStops(dialog);
  const active = document.activeElement;
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (e.shiftKey && (active === first || active === dialog || !dialog.contains(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !dialog.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}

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
  useFocusTrap(ref);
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
          wrapTab(e);
        }}
      >
        {children}
      </div>
    </div>
  );
}
