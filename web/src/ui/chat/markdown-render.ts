// Markdown to safe HTML: no raw HTML, bare URLs linked, single line breaks
// kept, no typographic replacements; fenced code highlighted for the common
// languages (anything else is shown escaped as "text"); the result passes
// through DOMPurify. This module is a chunk of its own, loaded after the
// page's first paint (markdown-loader.ts); a language's grammar loads when
// its first code block is rendered, which is drawn escaped until then and
// highlighted once the grammar is in (subscribers hear of it). Maths is
// typeset by KaTeX, a chunk of its own fetched when the first formula is
// rendered; until then formulas show as written.
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/core";
import MarkdownIt from "markdown-it";
import { codeLanguage, GRAMMARS, LANGUAGE_ALIASES, languageOf } from "./markdown-blocks";
import { addMaths } from "./markdown-maths";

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
        redraw();
      },
      () => {
        // A chunk that failed to load: its code stays unhighlighted.
      },
    );
    loading.set(language, p);
  }
  return p;
}

// Blocks drawn before a grammar or KaTeX was in are drawn again.
function redraw(): void {
  cache.clear();
  grammarsLoaded++;
  for (const f of listeners) f();
}

type Maths = typeof import("./maths");
let maths: Maths | null = null;
let mathsPending: Promise<void> | null = null;

/** Loads KaTeX and its stylesheet (once); resolves when formulas can be typeset. */
export function loadMaths(): Promise<void> {
  if (!mathsPending) {
    mathsPending = import("./maths").then(
      async (m) => {
        await m.loadStylesheet();
        maths = m;
        redraw();
      },
      () => {
        // A failed fetch: formulas stay as written until one asks again.
        mathsPending = null;
      },
    );
  }
  return mathsPending;
}

/** A formula as written: before KaTeX is in ("math-pending"), or when it cannot typeset it ("math-source"). */
function mathsSource(tex: string, display: boolean, className: string): string {
  const delim = display ? "$$" : "$";
  const tag = display ? "div" : "span";
  return `<${tag} class="${className}">${escapeHtml(delim + tex + delim)}</${tag}>`;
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

addMaths(md, (tex, display) => {
  if (maths) return maths.typeset(tex, display) ?? mathsSource(tex, display, "math-source");
  void loadMaths();
  return mathsSource(tex, display, "math-pending");
});

md.renderer.rules.code_block = (tokens, idx) =>
  `<div class="code-block"><div class="code-bar"><span class="code-lang">text</span>` +
  `<button type="button" class="code-copy" data-copy="">复制</button></div>` +
  `<pre><code class="hljs">${escapeHtml(tokens[idx].content)}</code></pre></div>`;

// An ordered list's markers sit in its left padding; a list that counts to
// 10 or beyond gets a wider one (by the digits of its last number), or its
// markers would be cut off at the edge of the block.
md.renderer.rules.ordered_list_open = (tokens, idx, options, _env, self) => {
  const open = tokens[idx];
  let items = 0;
  for (let i = idx + 1; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.type === "ordered_list_close" && t.level === open.level) break;
    if (t.type === "list_item_open" && t.level === open.level + 1) items++;
  }
  const start = Number(open.attrGet("start") ?? 1);
  const digits = String(Math.max(start, start + items - 1)).length;
  if (digits > 1) {
    open.attrJoin("class", "ol-wide");
    open.attrSet("style", `--digits: ${Math.min(digits, 9)}`);
  }
  return self.renderToken(tokens, idx, options);
};

// Task lists: a list item that starts with "[ ]" or "[x]" shows a read-only
// check box. It is drawn, not an <input>: a reply holds no form controls.
md.core.ruler.after("inline", "task_lists", (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== "inline" || tokens[i - 1].type !== "paragraph_open") continue;
    const item = tokens[i - 2];
    if (item.type !== "list_item_open") continue;
    const first = inline.children?.[0];
    const m = first?.type === "text" ? /^\[([ xX])\](?:\s+|$)/.exec(first.content) : null;
    if (!first || !m) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token("task_box", "", 0);
    box.meta = { checked: m[1] !== " " };
    inline.children!.unshift(box);
    item.attrJoin("class", "task-item");
    for (let j = i - 3; j >= 0; j--) {
      const list = tokens[j];
      if ((list.type === "bullet_list_open" || list.type === "ordered_list_open") && list.level === item.level - 1) {
        if (!(list.attrGet("class") ?? "").includes("task-list")) list.attrJoin("class", "task-list");
        break;
      }
    }
  }
});

md.renderer.rules.task_box = (tokens, idx) => {
  const checked = !!tokens[idx].meta?.checked;
  return (
    `<span class="task-box${checked ? " checked" : ""}" role="checkbox" aria-checked="${checked}"` +
    ` aria-disabled="true" aria-label="${checked ? "已完成" : "未完成"}"></span>`
  );
};

// Parsed once: a configuration passed with every call is parsed (and its
// sets copied) on every call.
// KaTeX's MathML keeps the formula's source in <semantics>/<annotation>
// for screen readers; both hold text only.
DOMPurify.setConfig({
  ADD_ATTR: ["target"],
  ADD_TAGS: ["semantics", "annotation"],
  FORBID_TAGS: ["style", "form", "input"],
});

const cache = new Map<string, string>();
const CACHE_LIMIT = 4000;

/**
 * Safe HTML for one piece of Markdown; recent results are kept, unless
 * `keep` is false: a block still being written is rendered at every step
 * of its growth, and no step but the last is ever asked for again.
 */
export function renderMarkdown(text: string, keep = true): string {
  const hit = cache.get(text);
  if (hit !== undefined) {
    // Most recently used last, so the oldest goes first when the cache is full.
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const html = DOMPurify.sanitize(md.render(text)) as unknown as string;
  if (!keep) return html;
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
