import hljs from "highlight.js/lib/core";
import { describe, expect, it } from "vitest";
import { GRAMMARS, LANGUAGE_ALIASES, languageOf } from "../src/ui/chat/markdown-blocks";
import {
  codeLanguage,
  codePieces,
  grammarVersion,
  loadLanguage,
  onGrammarLoaded,
  PIECE_LINES,
  renderMarkdown,
  splitBlocks,
  splitGrowing,
  withCursor,
} from "../src/ui/chat/markdown-render";

describe("Markdown rendering", () => {
  it("shows raw HTML as text and links bare URLs", () => {
    const html = renderMarkdown('<img src=x onerror="alert(1)"> see https://example.com/a');
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;img");
    expect(html).toContain('<a href="https://example.com/a">https://example.com/a</a>');
  });

  it("links addresses, not file names that look like domains", () => {
    const html = renderMarkdown("改了 notes.md 和 main.go，见 https://go.dev/doc");
    expect(html).not.toContain('href="http://notes.md"');
    expect(html).not.toContain('href="http://main.go"');
    expect(html).toContain('<a href="https://go.dev/doc">https://go.dev/doc</a>');
  });

  it("keeps single line breaks and makes no typographic replacements", () => {
    const html = renderMarkdown('a\nb "quoted" -- (c)');
    expect(html).toContain("a<br>\nb");
    expect(html).toContain('"quoted" -- (c)');
  });

  it("drops script links that Markdown would make", () => {
    expect(renderMarkdown('[x](javascript:alert(1)) <a href="javascript:x">y</a>')).not.toMatch(
      /<a [^>]*href="javascript:/i,
    );
  });

  it.each([
    ["go", "go", true],
    ["TypeScript extra words", "typescript", true],
    ["tsx", "tsx", true],
    ["brainfuck", "text", false],
    ["", "text", false],
  ])("labels a fence with info %j as %s", (info, label, known) => {
    expect(codeLanguage(info)).toEqual({ label, known });
  });

  it("escapes code of an unknown language and gives every block a copy button", () => {
    const html = renderMarkdown("```weird\n<b>x</b>\n```");
    expect(html).toContain('<span class="code-lang">text</span>');
    expect(html).toContain("&lt;b&gt;x&lt;/b&gt;");
    expect(html).toContain("复制");
  });
});

describe("lists", () => {
  const numbered = (from: number, n: number) =>
    Array.from({ length: n }, (_, i) => `${from + i}. item ${i}`).join("\n");

  it.each([
    [numbered(1, 9), 0],
    [numbered(1, 10), 2],
    [numbered(9, 2), 2],
    [numbered(99, 2), 3],
    [numbered(123456789, 1), 9],
  ])("widens an ordered list by the digits of its last number (%#)", (text, digits) => {
    const open = /<ol[^>]*>/.exec(renderMarkdown(text))![0];
    if (digits) expect(open).toContain(`class="ol-wide" style="--digits: ${digits}"`);
    else expect(open).not.toMatch(/class=|style=/);
  });

  it("sizes a nested list by its own items, not its parent's", () => {
    const html = renderMarkdown(`${numbered(1, 3).replace("item 0", "first\n\n   1. a\n   2. b")}\n${numbered(4, 8)}`);
    const opens = html.match(/<ol[^>]*>/g);
    expect(opens).toEqual(['<ol class="ol-wide" style="--digits: 2">', "<ol>"]);
  });

  it("draws task items as read-only check boxes and leaves other items alone", () => {
    const html = renderMarkdown("- [ ] 写测试\n- [x] 修 **锁**\n- [X]\n- 普通一项\n- [y] 不是任务\n- 文字 [ ] 在中间");
    const boxes = html.match(/<span class="task-box[^"]*" role="checkbox" aria-checked="(true|false)"/g) ?? [];
    expect(boxes.map((b) => b.endsWith('"true"'))).toEqual([false, true, true]);
    expect(html).toContain('aria-disabled="true"');
    expect(html).toContain("</span>修 <strong>锁</strong></li>");
    expect(html).toContain("<li>普通一项</li>");
    expect(html).toContain("<li>[y] 不是任务</li>");
    expect(html).toContain("<li>文字 [ ] 在中间</li>");
    expect(html).not.toContain("<input");
  });

  it("does not take a bracket at the start of a plain paragraph for a task", () => {
    expect(renderMarkdown("[ ] 不在列表里")).toBe("<p>[ ] 不在列表里</p>\n");
  });
});

describe("grammars loaded on first use", () => {
  it("knows every name the grammars answer to before any is loaded", async () => {
    const want: Record<string, string> = {};
    for (const [name, load] of Object.entries(GRAMMARS)) {
      const def = (await load()).default(hljs);
      for (const alias of def.aliases ?? []) want[alias.toLowerCase()] = name;
    }
    Object.assign(want, LANGUAGE_ALIASES);
    for (const [alias, name] of Object.entries(want)) expect(languageOf(alias), alias).toBe(name);
  });

  it("draws a block escaped until its grammar is in, then highlighted, and tells the view", async () => {
    const text = "```rust\nfn main() { let x = 1; }\n```";
    const before = renderMarkdown(text);
    expect(before).not.toContain("hljs-keyword");
    expect(before).toContain("fn main() { let x = 1; }");
    let told = 0;
    const stop = onGrammarLoaded(() => told++);
    const version = grammarVersion();
    await loadLanguage("rs");
    stop();
    expect(told).toBe(1);
    expect(grammarVersion()).toBe(version + 1);
    expect(renderMarkdown(text)).toContain('<span class="hljs-keyword">fn</span>');
    await loadLanguage("rust"); // once only
    expect(grammarVersion()).toBe(version + 1);
  });
});

describe("the streaming cursor", () => {
  it("sits after the last text of a paragraph, heading or list, and gives way after code or a table", () => {
    const cursor = '<span class="stream-cursor" aria-hidden="true"></span>';
    expect(withCursor(renderMarkdown("第一段\n第二行"))).toBe(`<p>第一段<br>\n第二行${cursor}</p>\n`);
    expect(withCursor(renderMarkdown("## 标题"))).toBe(`<h2>标题${cursor}</h2>\n`);
    expect(withCursor(renderMarkdown("- a\n- b"))).toMatch(new RegExp(`<li>b${cursor}</li>\\n</ul>\\n$`));
    expect(withCursor(renderMarkdown("```go\nx := 1\n```"))).toBe("");
    expect(withCursor(renderMarkdown("| a |\n|---|\n| 1 |"))).toBe("");
  });
});

describe("splitting a reply into blocks", () => {
  it("splits at blank lines outside fences, never inside one", () => {
    const text = "para one\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\npara two\n  indented continuation\n\n- item";
    expect(splitBlocks(text)).toEqual([
      "para one\n",
      "```js\nconst a = 1;\n\nconst b = 2;\n```\n",
      "para two\n  indented continuation\n",
      "- item",
    ]);
  });

  it("splits a growing text as it would split the whole, keeping the finished blocks", () => {
    const full = "intro\n\n```sh\nls\n\npwd\n```\n\nnext para\n\n- a\n- b\n\nend";
    let prev: { text: string; blocks: string[] } | null = null;
    for (let n = 1; n <= full.length; n += 3) {
      const text = full.slice(0, n);
      const blocks = splitGrowing(text, prev);
      expect(blocks).toEqual(splitBlocks(text));
      if (prev) for (let i = 0; i < prev.blocks.length - 1; i++) expect(blocks[i]).toBe(prev.blocks[i]);
      prev = { text, blocks };
    }
    expect(splitGrowing("other", prev)).toEqual(["other"]);
  });

  it("renders the blocks to the same text as the whole", () => {
    const text = "# T\n\nsome *text*\n\n```py\nx = 1\n```\n\n1. a\n2. b";
    const whole = renderMarkdown(text).replace(/\s+/g, "");
    const parts = splitBlocks(text)
      .map((b) => renderMarkdown(b))
      .join("")
      .replace(/\s+/g, "");
    expect(parts).toBe(whole);
  });
});

describe("long code blocks in pieces", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `  let v${i} = f(${i}); // ${"x".repeat(i % 7)}`);
  const codeOf = (html: string) => {
    const el = document.createElement("div");
    el.innerHTML = html;
    return el.querySelector("code")?.textContent ?? "";
  };

  it("cuts a long fence into pieces whose code reads as the whole", () => {
    const code = lines(2 * PIECE_LINES + 5);
    const block = "~~~~ts\n" + code.join("\n") + "\n~~~~\n";
    const pieces = codePieces(block);
    expect(pieces.map((p) => [p.cont, p.more])).toEqual([
      [false, true],
      [true, true],
      [true, false],
    ]);
    expect(pieces.map((p) => codeOf(renderMarkdown(p.text))).join("")).toBe(code.join("\n") + "\n");
    expect(renderMarkdown(pieces[1].text)).toContain('<span class="code-lang">ts</span>');
  });

  it("keeps the earlier pieces of a growing fence as they were", () => {
    const all = "```go\n" + lines(3 * PIECE_LINES).join("\n");
    let before: string[] = [];
    for (let n = 200; n <= all.length; n += 977) {
      const now = codePieces(all.slice(0, n)).map((p) => p.text);
      before.slice(0, -1).forEach((t, i) => expect(now[i]).toBe(t));
      before = now;
    }
    expect(before).toHaveLength(3);
  });

  it.each([
    ["a short fence", "```ts\n" + lines(PIECE_LINES).join("\n") + "\n```\n"],
    ["text after the fence", "```ts\n" + lines(3 * PIECE_LINES).join("\n") + "\n```\nafter"],
    ["not a fence", lines(3 * PIECE_LINES).join("\n")],
  ])("leaves %s whole", (_n, block) => {
    expect(codePieces(block)).toEqual([{ text: block, cont: false, more: false }]);
  });
});
