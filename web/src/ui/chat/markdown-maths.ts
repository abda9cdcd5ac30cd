// `$…$` and `$$…$$` maths for markdown-it, by the rules readers of
// Markdown maths expect, so that prices and shell variables stay text:
// an opening `$` is followed by a non-space, a closing `$` follows a
// non-space and is not followed by a digit ("$5 and $10", "$HOME"); a `\$`
// is a dollar sign; code spans and code blocks are never maths (a code
// span binds first: a "formula" reaching into one is none, as in
// "$10 or `$x`"). `$$…$$` on lines of its own is a display
// block, within a paragraph a display formula in the line.
//
// What a formula becomes is the caller's: `draw(tex, display)` gives its
// HTML, which passes through the sanitizer with the rest of the message.
import type MarkdownIt from "markdown-it";
import type StateBlock from "markdown-it/lib/rules_block/state_block.mjs";
import type StateInline from "markdown-it/lib/rules_inline/state_inline.mjs";

export type DrawMaths = (tex: string, display: boolean) => string;

const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);
const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";

/** The index of the next `delim` at or after `from` that no backslash escapes; -1 when none. */
function closingAt(src: string, delim: string, from: number): number {
  for (let at = src.indexOf(delim, from); at >= 0; at = src.indexOf(delim, at + 1)) {
    let slashes = 0;
    for (let p = at - 1; p >= 0 && src[p] === "\\"; p--) slashes++;
    if (slashes % 2 === 0) return at;
  }
  return -1;
}

function literal(state: StateInline, silent: boolean, text: string): boolean {
  if (!silent) state.pending += text;
  state.pos += text.length;
  return true;
}

// A formula `tex` between `delim`s at the state's position.
function formula(state: StateInline, silent: boolean, tex: string, delim: string): boolean {
  if (!silent) {
    const token = state.push("maths_inline", "math", 0);
    token.content = tex;
    token.markup = delim;
  }
  state.pos += tex.length + 2 * delim.length;
  return true;
}

function mathsInline(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src[start] !== "$") return false;
  if (src[start + 1] === "$") {
    const end = closingAt(src, "$$", start + 2);
    const tex = end < 0 ? "" : src.slice(start + 2, end);
    if (tex.trim() === "" || tex.includes("`")) return literal(state, silent, "$$");
    return formula(state, silent, tex, "$$");
  }
  if (isSpace(src[start + 1])) return literal(state, silent, "$");
  const end = closingAt(src, "$", start + 1);
  if (end < 0 || isSpace(src[end - 1]) || isDigit(src[end + 1]) || src.slice(start, end).includes("`")) {
    return literal(state, silent, "$");
  }
  return formula(state, silent, src.slice(start + 1, end), "$");
}

function mathsBlock(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  // Indented by four or more it is an indented code block.
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const lineText = (line: number) => state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
  const first = lineText(startLine);
  if (!first.startsWith("$$")) return false;
  const rest = first.slice(2).trimEnd();
  let content: string;
  let last = startLine;
  if (rest.endsWith("$$") && rest.trim().length > 2) {
    // One line; "$$a$$ and $$b$$" is a paragraph with two formulas.
    content = rest.slice(0, -2);
    if (content.includes("$$")) return false;
  } else {
    if (rest.includes("$$")) return false;
    const lines = [rest];
    let closed = false;
    for (last = startLine + 1; last < endLine; last++) {
      if (state.sCount[last] < state.blkIndent && !state.isEmpty(last)) break;
      const text = lineText(last).trimEnd();
      if (text.endsWith("$$")) {
        lines.push(text.slice(0, -2));
        closed = true;
        break;
      }
      lines.push(text);
    }
    // Unclosed (or still streaming): text until its closing line arrives.
    if (!closed) return false;
    content = lines.join("\n");
  }
  if (content.trim() === "") return false;
  if (silent) return true;
  state.line = last + 1;
  const token = state.push("maths_block", "math", 0);
  token.block = true;
  token.content = content;
  token.markup = "$$";
  token.map = [startLine, state.line];
  return true;
}

/** Adds the maths rules to `md`; every formula is drawn by `draw`. */
export function addMaths(md: MarkdownIt, draw: DrawMaths): void {
  md.inline.ruler.after("escape", "maths_inline", mathsInline);
  md.block.ruler.before("fence", "maths_block", mathsBlock, { alt: ["paragraph", "reference", "blockquote", "list"] });
  md.renderer.rules.maths_inline = (tokens, idx) => draw(tokens[idx].content, tokens[idx].markup === "$$");
  md.renderer.rules.maths_block = (tokens, idx) => `<div class="math-block">${draw(tokens[idx].content, true)}</div>\n`;
}
