// Markdown to safe HTML: no raw HTML, bare URLs linked, single line breaks
// kept, no typographic replacements; fenced code highlighted for the common
// languages (anything else is shown escaped as "text"); the result passes
// through DOMPurify. This module is a chunk of its own, loaded after the
// page's first paint (markdown-loader.ts); a language's grammar loads when
// its first code block is rendered, which is drawn escaped until then and
// highlighted once the grammar is in (subscribers hear of it).
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/core";
import MarkdownIt from "markdown-it";
import { codeLanguage, GRAMMARS, LANGUAGE_ALIASES, languageOf } from "./markdown-blocks";

export {
  codeLanguage,
  codePieces,
  PIECE_LINES,
  splitBlocks,
  splitGrowing,
  withCursor,
  type Piece,
} from "./markdown-blocks";

const loading = new Map<string, Promise<void>>();
const listeners = new Set<() => void>();
let grammarsLoaded = 0;

/** Loads a language's grammar (once); resolves when it is registered. */
export function loadLanguage(name: string): Promise<void> {
  const language = languageOf(name);
  if (!language) return Promise.resolve();
  let p = loading.get(language);
  if (!p) {
    p = GRAMMARS[language]().then(
      (m) => {
        hljs.registerLanguage(language, m.default);
        for (const [alias, target] of Object.entries(LANGUAGE_ALIASES)) {
          if (target === language) hljs.registerAliases([alias], { languageName: language });
        }
        // Blocks drawn before the grammar was in are drawn again.
        cache.clear();
        grammarsLoaded++;
        for (const f of listeners) f();
      },
      () => {
        // A chunk that failed to load: its code stays unhighlighted.
      },
    );
    loading.set(language, p);
  }
  return p;
}

/** Calls `f` whenever a grammar has arrived; returns the unsubscribe. */
export function onGrammarLoaded(f: () => void): () => void {
  listeners.add(f);
  return () => listeners.delete(f);
}

/** Changes each time a grammar arrives (for useSyncExternalStore). */
export function grammarVersion(): number {
  return grammarsLoaded;
}

const md = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: false });
// Only addresses with a scheme become links: a file name such as notes.md or
// main.go is not a web address.
md.linkify.set({ fuzzyLink: false });

const escapeHtml = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

md.renderer.rules.fence = (tokens, idx) => {
  const token = tokens[idx];
  const { label, known } = codeLanguage(token.info);
  let body = escapeHtml(token.content);
  if (known) {
    if (hljs.getLanguage(label)) {
      try {
        body = hljs.highlight(token.content, { language: label, ignoreIllegals: true }).value;
      } catch {
        // shown escaped
      }
    } else {
      void loadLanguage(label);
    }
  }
  return (
    `<div class="code-block"><div class="code-bar"><span class="code-lang">${escapeHtml(label)}</span>` +
    `<button type="button" class="code-copy" data-copy="">复制</button></div>` +
    `<pre><code class="hljs">${body}</code></pre></div>`
  );
};

md.renderer.rules.code_block = (tokens, idx) =>
  `<div class="code-block"><div class="code-bar"><span class="code-lang">text</span>` +
  `<button type="button" class="code-copy" data-copy="">复制</button></div>` +
  `<pre><code class="hljs">${escapeHtml(tokens[idx].content)}</code></pre></div>`;

// Parsed once: a configuration passed with every call is parsed (and its
// sets copied) on every call.
DOMPurify.setConfig({ ADD_ATTR: ["target"], FORBID_TAGS: ["style", "form", "input"] });

const cache = new Map<string, string>();
const CACHE_LIMIT = 4000;

/** Safe HTML for one piece of Markdown; recent results are kept. */
export function renderMarkdown(text: string): string {
  const hit = cache.get(text);
  if (hit !== undefined) {
    // Most recently used last, so the oldest goes first when the cache is full.
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const html = DOMPurify.sanitize(md.render(text)) as unknown as string;
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(text, html);
  return html;
}

/**
 * Loads and compiles the grammars of the languages replies use most while
 * the page is idle, so the first code block of each does not wait for them.
 */
export function warmHighlighter(names = ["typescript", "javascript", "python", "go", "bash", "json"]): void {
  const idle: (f: () => void) => void =
    typeof requestIdleCallback === "function"
      ? (f) => requestIdleCallback(f, { timeout: 5000 })
      : (f) => setTimeout(f, 200);
  const next = (i: number) => {
    if (i >= names.length) return;
    idle(() => {
      void loadLanguage(names[i]).then(() => {
        try {
          hljs.highlight("x", { language: names[i], ignoreIllegals: true });
        } catch {
          // an unknown name: nothing to warm
        }
        next(i + 1);
      });
    });
  };
  next(0);
}
