// The Markdown renderer is a chunk of its own: the page's first paint does
// not wait for markdown-it, DOMPurify and the highlighter. It is fetched
// once the page is idle after its first paint, or as soon as a message needs
// it; until it is in, a message shows its text as written.
import { useSyncExternalStore } from "react";

type Renderer = typeof import("./markdown-render");

let renderer: Renderer | null = null;
let pending: Promise<Renderer> | null = null;
const waiting = new Set<() => void>();

/** Fetches the renderer (once). */
export function loadRenderer(): Promise<Renderer> {
  if (!pending) {
    pending = import("./markdown-render").then(
      (m) => {
        renderer = m;
        m.onGrammarLoaded(() => {
          for (const f of waiting) f();
        });
        for (const f of waiting) f();
        return m;
      },
      (e: unknown) => {
        // A failed fetch may be retried by the next message that asks.
        pending = null;
        throw e;
      },
    );
  }
  return pending;
}

/** Starts fetching the renderer and the common grammars once the page is idle. */
export function loadRendererWhenIdle(): void {
  const start = () =>
    void loadRenderer().then(
      (m) => m.warmHighlighter(),
      () => undefined,
    );
  if (typeof requestIdleCallback === "function") requestIdleCallback(start, { timeout: 1500 });
  else setTimeout(start, 100);
}

function subscribe(f: () => void): () => void {
  waiting.add(f);
  return () => waiting.delete(f);
}

// A number that changes when the renderer arrives and whenever a grammar
// does: blocks drawn before are drawn again.
const snapshot = () => (renderer ? renderer.grammarVersion() + 1 : 0);

/** The renderer once it is in (null before), and the version of what it can highlight. */
export function useRenderer(): { render: Renderer["renderMarkdown"] | null; version: number } {
  const version = useSyncExternalStore(subscribe, snapshot, snapshot);
  if (!renderer) void loadRenderer().catch(() => undefined);
  return { render: renderer ? renderer.renderMarkdown : null, version };
}
