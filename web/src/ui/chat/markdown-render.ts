// Markdown to safe HTML: no raw HTML, bare URLs linked, single line breaks
// kept, no typographic replacements; fenced code highlighted for the common
// languages (anything else is shown escaped as "text"); the result passes
// through DOMPurify.
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import dockerfile from "highlight.js/lib/languages/dockerfile";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import makefile from "highlight.js/lib/languages/makefile";
import markdownLang from "highlight.js/lib/languages/markdown";
import php from "highlight.js/lib/languages/php";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import scss from "highlight.js/lib/languages/scss";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import MarkdownIt from "markdown-it";

const languages = {
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  dockerfile,
  go,
  ini,
  java,
  javascript,
  json,
  kotlin,
  makefile,
  markdown: markdownLang,
  php,
  powershell,
  python,
  ruby,
  rust,
  scss,
  shell,
  sql,
  swift,
  typescript,
  xml,
  yaml,
};
for (const [name, def] of Object.entries(languages)) hljs.registerLanguage(name, def);
hljs.registerAliases(["toml"], { languageName: "ini" });
hljs.registerAliases(["vue", "svelte"], { languageName: "xml" });
hljs.registerAliases(["jsx"], { languageName: "javascript" });
hljs.registerAliases(["tsx"], { languageName: "typescript" });

const md = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: false });
// Only addresses with a scheme become links: a file name such as notes.md or
// main.go is not a web address.
md.linkify.set({ fuzzyLink: false });

const escapeHtml = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** The language label of an info string, and whether it is highlighted. */
export function codeLanguage(info: string): { label: string; known: boolean } {
  const word = info.trim().split(/\s+/)[0]?.toLowerCase() ?? "";
  if (word && hljs.getLanguage(word)) return { label: word, known: true };
  return { label: "text", known: false };
}

md.renderer.rules.fence = (tokens, idx) => {
  const token = tokens[idx];
  const { label, known } = codeLanguage(token.info);
  let body: string;
  if (known) {
    try {
      body = hljs.highlight(token.content, { language: label, ignoreIllegals: true }).value;
    } catch {
      body = escapeHtml(token.content);
    }
  } else {
    body = escapeHtml(token.content);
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
DOMPurify.setConfig({ ADD_ATTR: ["target"], FORBID_TAGS: ["style", "form", "input"] });

const cache = new Map<string, string>();
const CACHE_LIMIT = 4000;

/** Safe HTML for one piece of Markdown; recent results are kept. */
export function renderMarkdown(text: string): string {
  const hit = cache.get(text);
  if (hit !== undefined) return hit;
  const html = DOMPurify.sanitize(md.render(text)) as unknown as string;
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(text, html);
  return html;
}

/**
 * Compiles the grammars of the languages replies use most while the page
 * is idle, so the first code block of each does not pay for it in a frame.
 */
export function warmHighlighter(names = ["typescript", "javascript", "python", "go", "bash", "json"]): void {
  const idle: (f: () => void) => void =
    typeof requestIdleCallback === "function"
      ? (f) => requestIdleCallback(f, { timeout: 5000 })
      : (f) => setTimeout(f, 200);
  const next = (i: number) => {
    if (i >= names.length) return;
    idle(() => {
      try {
        hljs.highlight("x", { language: names[i], ignoreIllegals: true });
      } catch {
        // an unknown name: nothing to warm
      }
      next(i + 1);
    });
  };
  next(0);
}

/**
 * Splits Markdown into independent blocks at blank lines outside code
 * fences (where the next line starts a new block), so a growing reply
 * re-renders only its last block.
 */
export function splitBlocks(text: string): string[] {
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence === null && open) {
      fence = open[1];
    } else if (
      fence !== null &&
      open &&
      open[1][0] === fence[0] &&
      open[1].length >= fence.length &&
      line.trim() === open[1]
    ) {
      fence = null;
    }
    current.push(line);
    if (fence === null && line.trim() === "" && i + 1 < lines.length) {
      const next = lines[i + 1];
      if (next.trim() !== "" && !/^[ \t]/.test(next)) {
        blocks.push(current.join("\n"));
        current = [];
      }
    }
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}

/**
 * splitBlocks for a text that grows at its end: the blocks before the last
 * one are final (each boundary was decided with the line after it in view),
 * so only the last block and what follows it are split again.
 */
export function splitGrowing(text: string, previous: { text: string; blocks: string[] } | null): string[] {
  if (!previous || previous.blocks.length === 0 || !text.startsWith(previous.text)) return splitBlocks(text);
  const last = previous.blocks[previous.blocks.length - 1];
  const from = previous.text.length - last.length;
  return [...previous.blocks.slice(0, -1), ...splitBlocks(text.slice(from))];
}

/** A block as drawn: long code blocks are drawn as several pieces. */
export interface Piece {
  text: string;
  /** Continues the code of the piece before it (drawn without a header). */
  cont: boolean;
  /** Its code goes on in the next piece. */
  more: boolean;
}

/** Lines of code per piece. */
export const PIECE_LINES = 80;

const fenceOpen = /^( {0,3})(`{3,}|~{3,})/;

/**
 * A block that is one long fenced code block, cut into pieces of
 * PIECE_LINES lines, each a fenced block of its own. While a reply streams
 * only its last piece changes, so a long code block is not parsed,
 * highlighted and laid out again whole on every refresh. The cuts depend
 * only on the lines before them: a growing block keeps its earlier pieces.
 * Any other block is one piece.
 */
export function codePieces(block: string): Piece[] {
  const whole = [{ text: block, cont: false, more: false }];
  if (block.length < PIECE_LINES * 8) return whole;
  const open = fenceOpen.exec(block);
  if (!open) return whole;
  const lines = block.split("\n");
  const fence = open[2];
  let close = -1;
  for (let i = 1; i < lines.length; i++) {
    const m = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(lines[i]);
    if (m && m[1][0] === fence[0] && m[1].length >= fence.length) {
      close = i;
      break;
    }
  }
  if (close >= 0 && lines.slice(close + 1).some((l) => l.trim() !== "")) return whole;
  const body = lines.slice(1, close >= 0 ? close : lines.length);
  if (body.length <= PIECE_LINES) return whole;
  const closer = `${open[1]}${fence}`;
  const tail = close >= 0 ? `\n${lines.slice(close).join("\n")}` : "";
  const pieces: Piece[] = [];
  for (let i = 0; i < body.length; i += PIECE_LINES) {
    const last = i + PIECE_LINES >= body.length;
    const code = body.slice(i, i + PIECE_LINES).join("\n");
    pieces.push({ text: `${lines[0]}\n${code}${last ? tail : `\n${closer}`}`, cont: i > 0, more: !last });
  }
  return pieces;
}

const cursorHTML = '<span class="stream-cursor" aria-hidden="true"></span>';
// The end of a block whose last line is text: a paragraph, a heading or a
// list item (possibly closing its list).
const textEnd = /(<\/(?:p|li|h[1-6])>)((?:\s*<\/(?:ul|ol)>)?\s*)$/;

/** Puts the streaming cursor right after the last text; "" when the block ends otherwise (code, a table). */
export function withCursor(html: string): string {
  return textEnd.test(html) ? html.replace(textEnd, `${cursorHTML}$1$2`) : "";
}
