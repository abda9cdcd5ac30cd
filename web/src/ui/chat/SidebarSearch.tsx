// The sidebar's search over every conversation's title and messages.
import { Search, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useAppState } from "../../app/context";
import { searchConversations, type SearchHit, type Snippet } from "../../state/search";

/** How long typing pauses before the search runs, so a fast typist costs one search, not one per key. */
const PAUSE_MS = 120;

function useSettled<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return settled;
}

function Marked({ s }: { s: Snippet }) {
  return (
    <>
      {s.before}
      <mark>{s.match}</mark>
      {s.after}
    </>
  );
}

/** The search field; `focusAt` changing focuses it (the shortcut), `onQuery` tells whether results replace the list. */
export function SearchField({
  query,
  setQuery,
  focusAt,
  active,
  count,
  onMove,
  onEnter,
}: {
  query: string;
  setQuery: (q: string) => void;
  focusAt: number;
  active: number;
  count: number;
  onMove: (delta: number) => void;
  onEnter: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusAt === 0) return;
    ref.current?.focus();
    ref.current?.select();
  }, [focusAt]);
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      onMove(e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      onEnter();
    } else if (e.key === "Escape" && query) {
      // The first Escape empties the field; the next one is the sidebar's.
      e.preventDefault();
      e.stopPropagation();
      setQuery("");
    }
  };
  return (
    <div className="conv-search">
      <Search size={14} className="muted" aria-hidden="true" />
      <input
        ref={ref}
        type="search"
        value={query}
        placeholder="搜索对话"
        aria-label="搜索对话"
        aria-keyshortcuts="Control+K"
        role="combobox"
        aria-expanded={query !== ""}
        aria-controls="conv-search-results"
        aria-activedescendant={query && count > 0 ? `conv-hit-${active}` : undefined}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKey}
      />
      {query && (
        <button
          type="button"
          className="icon-btn small"
          title="清除搜索"
          aria-label="清除搜索"
          onClick={() => setQuery("")}
        >
          <X size={13} />
        </button>
      )}
    </div>
  );
}

/** The search's state: the field's text, the settled query, the hits and the highlighted one. */
export function useConversationSearch() {
  const conversations = useAppState((s) => s.conversations);
  const [query, setQuery] = useState("");
  const settled = useSettled(query, PAUSE_MS);
  // An emptied field shows the list again at once.
  const effective = query.trim() === "" ? "" : settled;
  const hits = useMemo(() => searchConversations(conversations, effective), [conversations, effective]);
  const [active, setActive] = useState(0);
  useEffect(() => setActive(0), [effective]);
  const move = (delta: number) => setActive((i) => (hits.length === 0 ? 0 : (i + delta + hits.length) % hits.length));
  return { query, setQuery, effective, hits, active, move };
}

export function SearchResults({
  hits,
  query,
  active,
  onOpen,
}: {
  hits: SearchHit[];
  query: string;
  active: number;
  onOpen: (hit: SearchHit) => void;
}) {
  // The highlighted hit stays in sight as the arrow keys move it. (Braces:
  // newer browsers return a promise from scrollIntoView, not a cleanup.)
  useEffect(() => {
    document.getElementById(`conv-hit-${active}`)?.scrollIntoView?.({ block: "nearest" });
  }, [active]);
  if (hits.length === 0) return <p className="empty muted">没有找到包含“{query.trim()}”的对话</p>;
  return (
    <ul id="conv-search-results" className="search-results" role="listbox" aria-label="搜索结果">
      {hits.map((h, i) => (
        <li
          key={h.conv.id}
          id={`conv-hit-${i}`}
          role="option"
          aria-selected={i === active}
          className={`search-hit${i === active ? " active" : ""}`}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onOpen(h)}
        >
          <span className="hit-title">{h.title ? <Marked s={h.title} /> : h.conv.title}</span>
          {h.snippet && (
            <span className="hit-snippet">
              <Marked s={h.snippet} />
            </span>
          )}
          {h.count > 1 && <span className="hit-count muted small">{h.count} 处</span>}
        </li>
      ))}
    </ul>
  );
}
