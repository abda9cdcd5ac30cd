// Find in the open conversation. The window's own find cannot do it: the
// desktop window has none, and messages far from view are drawn as empty
// boxes holding no text. So matches are counted in the messages' text, the
// message holding the current one is drawn (and brought into the window of
// drawn messages) before it is scrolled to, and the matches in what is drawn
// are painted as highlights.
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { findInMessages, matchOffsets, normalQuery } from "../../state/search";
import type { ChatMessage } from "../../state/types";

/**
 * Asks the chat to find `query`, at the first match in message `target`
 * when one is named; a null query opens the bar on what it held. `at`
 * tells one request from the next.
 */
export interface FindRequest {
  query: string | null;
  target: string | null;
  at: number;
}

/** The parts of a drawn message that hold its text (not its buttons, names or times). */
const BODY = ".bubble, .markdown, .summary-text";

function rangesIn(slot: Element, q: string): Range[] {
  const out: Range[] = [];
  for (const body of slot.querySelectorAll(BODY)) {
    const walk = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = n as Text;
      for (const [a, b] of matchOffsets(text.data, q)) {
        const r = document.createRange();
        r.setStart(text, a);
        r.setEnd(text, b);
        out.push(r);
      }
    }
  }
  return out;
}

function slotOf(root: HTMLElement, id: string): HTMLElement | null {
  return root.querySelector<HTMLElement>(`.msg-slot[data-msg-id="${CSS.escape(id)}"]`);
}

interface Highlights {
  set(name: string, h: unknown): void;
  delete(name: string): void;
}
// Highlights paint ranges without touching the page's elements (which the
// view owns); where the browser lacks them, the current match is still
// scrolled to and its message outlined.
const highlights = (): { reg: Highlights; make: (...r: Range[]) => unknown } | null => {
  const reg = (globalThis.CSS as unknown as { highlights?: Highlights } | undefined)?.highlights;
  const H = (globalThis as unknown as { Highlight?: new (...r: Range[]) => unknown }).Highlight;
  return reg && H ? { reg, make: (...r) => new H(...r) } : null;
};

function clearHighlights() {
  const h = highlights();
  h?.reg.delete("find-match");
  h?.reg.delete("find-current");
}

export function useFind({
  request,
  messages,
  scroller,
  shown,
  setShown,
  setSticky,
}: {
  request: FindRequest | null;
  messages: ChatMessage[];
  scroller: React.RefObject<HTMLDivElement | null>;
  shown: number;
  setShown: (f: (n: number) => number) => void;
  setSticky: (v: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  // A message to start at, waiting for its conversation to be open.
  const [target, setTarget] = useState<string | null>(null);
  // Each explicit move (typing, next, previous, a request) scrolls once.
  const [seek, setSeek] = useState(0);
  const sought = useRef(0);
  const follow = useRef<(() => void) | null>(null);
  const [focusAt, setFocusAt] = useState(0);

  const matches = useMemo(() => (open ? findInMessages(messages, query) : []), [open, messages, query]);
  const total = matches.reduce((n, m) => n + m.count, 0);
  const at = total === 0 ? 0 : Math.min(current, total - 1);
  const place = useMemo(() => {
    let left = at;
    for (const m of matches) {
      if (left < m.count) return { id: m.id, k: left };
      left -= m.count;
    }
    return null;
  }, [matches, at]);

  useEffect(() => {
    if (!request) return;
    setOpen(true);
    setFocusAt((n) => n + 1);
    if (request.query === null) return;
    setQuery(request.query);
    setCurrent(0);
    setTarget(request.target);
    setSeek((n) => n + 1);
  }, [request]);

  useEffect(() => {
    if (!target) return;
    let before = 0;
    for (const m of matches) {
      if (m.id === target) {
        setCurrent(before);
        setTarget(null);
        return;
      }
      before += m.count;
    }
  }, [target, matches]);

  const paint = useCallback(() => {
    const root = scroller.current;
    const h = highlights();
    if (!root || !h) return;
    const q = normalQuery(query);
    if (!open || !q) return clearHighlights();
    const all: Range[] = [];
    let cur: Range | undefined;
    for (const m of matches) {
      const slot = slotOf(root, m.id);
      if (!slot) continue;
      const rs = rangesIn(slot, q);
      all.push(...rs);
      if (place?.id === m.id) cur = rs[place.k] ?? rs[rs.length - 1];
    }
    h.reg.set("find-match", h.make(...all));
    if (cur) h.reg.set("find-current", h.make(cur));
    else h.reg.delete("find-current");
  }, [scroller, query, open, matches, place]);

  // Bring the current match on screen: into the drawn window first, then
  // (its message being drawn because it is the current one) scrolled to.
  useEffect(() => {
    const root = scroller.current;
    if (!root || !open || target || sought.current === seek || !place) return;
    const index = messages.findIndex((m) => m.id === place.id);
    const need = messages.length - index;
    if (index >= 0 && shown < need) {
      setShown((n) => Math.max(n, need));
      return;
    }
    sought.current = seek;
    const go = () => {
      const slot = slotOf(root, place.id);
      if (!slot) return;
      const rs = rangesIn(slot, normalQuery(query));
      const box = (rs[place.k] ?? rs[rs.length - 1] ?? slot).getBoundingClientRect();
      const view = root.getBoundingClientRect();
      if (box.top < view.top + 8 || box.bottom > view.bottom - 8) {
        root.scrollTop += box.top - view.top - view.height / 3;
      }
      paint();
    };
    setSticky(false);
    go();
    // Messages drawn late (Markdown, a code block's colours, a formula)
    // above the match move it: follow it while the content settles, until
    // the user scrolls or clicks, the bar closes or the next move.
    follow.current?.();
    const content = root.firstElementChild;
    if (!content || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(go);
    ro.observe(content);
    const end = () => {
      ro.disconnect();
      clearTimeout(timer);
      for (const t of ["wheel", "touchmove", "keydown"]) root.removeEventListener(t, end);
      document.removeEventListener("pointerdown", end);
      follow.current = null;
    };
    const timer = setTimeout(end, 1500);
    for (const t of ["wheel", "touchmove", "keydown"]) root.addEventListener(t, end, { passive: true });
    document.addEventListener("pointerdown", end);
    follow.current = end;
  }, [scroller, open, target, seek, place, messages, shown, setShown, setSticky, query, paint]);

  useEffect(() => () => follow.current?.(), []);

  useEffect(() => {
    paint();
  }, [paint]);

  // Messages drawn as they come near get their highlights too.
  useEffect(() => {
    const root = scroller.current;
    if (!root || !open) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      clearTimeout(timer);
      timer = setTimeout(paint, 80);
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      clearTimeout(timer);
      root.removeEventListener("scroll", onScroll);
    };
  }, [scroller, open, paint]);

  useEffect(() => clearHighlights, []);

  const step = (delta: number) => {
    if (total === 0) return;
    setCurrent((at + delta + total) % total);
    setSeek((n) => n + 1);
  };
  return {
    pinned: open && place ? place.id : null,
    bar: open
      ? {
          query,
          at,
          total,
          focusAt,
          onQuery: (q: string) => {
            setQuery(q);
            setCurrent(0);
            setTarget(null);
            setSeek((n) => n + 1);
          },
          onStep: step,
          onClose: () => {
            follow.current?.();
            setOpen(false);
            clearHighlights();
            scroller.current?.focus();
          },
        }
      : null,
  };
}

const moves = [
  [-1, "上一个", "Shift+Enter", ChevronUp],
  [1, "下一个", "Enter", ChevronDown],
] as const;

export function FindBar({
  query,
  at,
  total,
  focusAt,
  onQuery,
  onStep,
  onClose,
}: {
  query: string;
  at: number;
  total: number;
  focusAt: number;
  onQuery: (q: string) => void;
  onStep: (delta: number) => void;
  onClose: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [focusAt]);
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Enter") {
      e.preventDefault();
      onStep(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };
  const none = query.trim() !== "" && total === 0;
  return (
    <div className={`find-bar${none ? " no-match" : ""}`} role="search" aria-label="在对话中查找">
      <input
        ref={input}
        type="text"
        value={query}
        placeholder="在对话中查找"
        aria-label="在对话中查找"
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={onKey}
      />
      <span className="find-count muted small" aria-live="polite">
        {query.trim() === "" ? "" : `${total === 0 ? 0 : at + 1}/${total}`}
      </span>
      {moves.map(([delta, label, keys, Icon]) => (
        <button
          key={label}
          type="button"
          className="icon-btn small"
          title={`${label}（${keys}）`}
          aria-label={label}
          disabled={total === 0}
          onClick={() => onStep(delta)}
        >
          <Icon size={14} />
        </button>
      ))}
      <button type="button" className="icon-btn small" title="关闭（Esc）" aria-label="关闭查找" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}
