// What the message view needs of Markdown before the renderer has loaded:
// the cutting of a reply into blocks and pieces, the streaming cursor, and
// the names of the code languages that get highlighting. Light on purpose:
// it is part of the page's first script, while markdown-it, DOMPurify and
// the highlighter come with the renderer's chunk (markdown-render.ts), and
// each language's grammar in a chunk of its own on first use.
import type { LanguageFn } from "highlight.js";

type Grammar = () => Promise<{ default: LanguageFn }>;

/** The highlighted languages and their grammars, each loaded when first needed. */
export const GRAMMARS: Record<string, Grammar> = {
  bash: () => import("highlight.js/lib/languages/bash"),
  c: () => import("highlight.js/lib/languages/c"),
  cpp: () => import("highlight.js/lib/languages/cpp"),
  csharp: () => import("highlight.js/lib/languages/csharp"),
  css: () => import("highlight.js/lib/languages/css"),
  diff: () => import("highlight.js/lib/languages/diff"),
  dockerfile: () => import("highlight.js/lib/languages/dockerfile"),
  go: () => import("highlight.js/lib/languages/go"),
  ini: () => import("highlight.js/lib/languages/ini"),
  java: () => import("highlight.js/lib/languages/java"),
  javascript: () => import("highlight.js/lib/languages/javascript"),
  json: () => import("highlight.js/lib/languages/json"),
  kotlin: () => import("highlight.js/lib/languages/kotlin"),
  makefile: () => import("highlight.js/lib/languages/makefile"),
  markdown: () => import("highlight.js/lib/languages/markdown"),
  php: () => import("highlight.js/lib/languages/php"),
  powershell: () => import("highlight.js/lib/languages/powershell"),
  python: () => import("highlight.js/lib/languages/python"),
  ruby: () => import("highlight.js/lib/languages/ruby"),
  rust: () => import("highlight.js/lib/languages/rust"),
  scss: () => import("highlight.js/lib/languages/scss"),
  shell: () => import("highlight.js/lib/languages/shell"),
  sql: () => import("highlight.js/lib/languages/sql"),
  swift: () => import("highlight.js/lib/languages/swift"),
  typescript: () => import("highlight.js/lib/languages/typescript"),
  xml: () => import("highlight.js/lib/languages/xml"),
  yaml: () => import("highlight.js/lib/languages/yaml"),
};

/** Names that mean one of the languages above. */
export const LANGUAGE_ALIASES: Record<string, string> = {
  toml: "ini",
  vue: "xml",
  svelte: "xml",
  jsx: "javascript",
  tsx: "typescript",
};

// The grammars' own aliases (as highlight.js defines them; a test checks
// them against the grammars), so that a fence labelled "py" or "sh" is
// known before its grammar has loaded.
// prettier-ignore
const GRAMMAR_ALIASES: Record<string, string> = {
  sh: "bash", zsh: "bash",
  h: "c",
  cc: "cpp", "c++": "cpp", "h++": "cpp", hpp: "cpp", hh: "cpp", hxx: "cpp", cxx: "cpp",
  cs: "csharp", "c#": "csharp",
  patch: "diff",
  docker: "dockerfile",
  golang: "go",
  toml: "ini",
  jsp: "java",
  js: "javascript", jsx: "javascript", mjs: "javascript", cjs: "javascript",
  jsonc: "json", json5: "json",
  kt: "kotlin", kts: "kotlin", ktm: "kotlin", ktx: "kotlin",
  mk: "makefile", mak: "makefile", make: "makefile",
  md: "markdown", mkdown: "markdown", mkd: "markdown",
  pwsh: "powershell", ps: "powershell", ps1: "powershell",
  py: "python", gyp: "python", ipython: "python",
  rb: "ruby", gemspec: "ruby", podspec: "ruby", thor: "ruby", irb: "ruby",
  rs: "rust",
  console: "shell", shellsession: "shell",
  ts: "typescript", tsx: "typescript", mts: "typescript", cts: "typescript",
  html: "xml", xhtml: "xml", rss: "xml", atom: "xml", xjb: "xml", xsd: "xml", xsl: "xml", plist: "xml", wsf: "xml", svg: "xml",
  yml: "yaml",
};

/** The language an info string's first word names, or "" when none is highlighted. */
export function languageOf(word: string): string {
  if (Object.hasOwn(GRAMMARS, word)) return word;
  return LANGUAGE_ALIASES[word] ?? GRAMMAR_ALIASES[word] ?? "";
}

/** The language label of an info string, and whether it is highlighted. */
export function codeLanguage(info: string): { label: string; known: boolean } {
  const word = info.trim().split(/\s+/)[0]?.toLowerCase() ?? "";
  if (word && languageOf(word)) return { label: word, known: true };
  return { label: "text", known: false };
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
