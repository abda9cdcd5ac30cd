import { beforeAll, describe, expect, it, vi } from "vitest";
import { loadMaths, onGrammarLoaded, renderMarkdown } from "../src/ui/chat/markdown-render";

// KaTeX's stylesheet is a <link> the test page never fetches: answer it.
async function loaded(): Promise<void> {
  const done = loadMaths();
  const link = await vi.waitFor(() => {
    const found = document.head.querySelector('link[rel="stylesheet"][data-katex]');
    if (!found) throw new Error("no stylesheet yet");
    return found;
  });
  link.dispatchEvent(new Event("load"));
  await done;
}

/** The formulas of a rendered text, by their TeX source as KaTeX keeps it. */
const formulas = (html: string) =>
  [...html.matchAll(/<annotation encoding="application\/x-tex">([\s\S]*?)<\/annotation>/g)].map((m) =>
    m[1].replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">"),
  );

describe("maths before KaTeX is in", () => {
  it("shows a formula as written and fetches KaTeX and its stylesheet; text without maths fetches nothing", async () => {
    expect(renderMarkdown("a $5 and $10 b, `$x$`, echo $HOME")).not.toContain("math-");
    await new Promise((r) => setTimeout(r, 50));
    expect(document.head.querySelector("link[data-katex]")).toBeNull();

    let redrawn = 0;
    const stop = onGrammarLoaded(() => redrawn++);
    const first = renderMarkdown("面积 $x^2$ 米");
    expect(first).toContain('<span class="math-pending">$x^2$</span>');
    await loaded();
    expect(redrawn).toBeGreaterThan(0);
    stop();
    // The same text is drawn again, now typeset.
    expect(formulas(renderMarkdown("面积 $x^2$ 米"))).toEqual(["x^2"]);
  });
});

describe("maths", () => {
  beforeAll(loaded);

  it.each([
    ["inline", "面积是 $x^2 + y^2$。", ["x^2 + y^2"]],
    ["display on lines of its own", "结果：\n$$\n\\frac{a}{b}\n$$\n之后", ["\n\\frac{a}{b}\n"]],
    ["display on one line", "$$E = mc^2$$", ["E = mc^2"]],
    ["display within a line", "先 $$a$$ 再 $$b$$", ["a", "b"]],
    ["a formula after a price", "花了 $5，公式是 $y$", ["y"]],
    ["prices", "between $5 and $10 a month", []],
    ["a shell variable", "run echo $HOME or cp $SRC $DST", []],
    ["a space after the opening $", "$ x$", []],
    ["a space before the closing $", "$x $", []],
    ["a digit after the closing $", "$x$5", []],
    ["an escaped $", "\\$x$ costs", []],
    ["a code span", "use `$x^2$` here", []],
    ["a price before a code span", "costs $10 or `$x$`", []],
    ["a display formula reaching into a code span", "$$a `b$$` c", []],
    ["a fenced code block", "```sh\necho $a$b$\n```", []],
    ["an indented code block", "    $x$", []],
    ["an unclosed display block", "$$\na + b", []],
  ])("%s", (_, text, want) => {
    expect(formulas(renderMarkdown(text))).toEqual(want);
  });

  it("keeps a formula KaTeX cannot parse as its source, and the rest of the message", () => {
    const html = renderMarkdown("前 $\\frac{1}{$ 中 $\\nosuchmacro{x}$ **后** $ok$\n\n$$\n\\begin{x}\n$$");
    expect(html).toContain('<span class="math-source">$\\frac{1}{$</span>');
    expect(html).toContain('<span class="math-source">$\\nosuchmacro{x}$</span>');
    expect(html).toContain('<div class="math-source">$$\n\\begin{x}\n$$</div>');
    expect(html).toContain("<strong>后</strong>");
    expect(formulas(html)).toEqual(["ok"]);
    expect(html).not.toMatch(/katex-error|ParseError/);
  });

  it("sanitizes what a formula makes", () => {
    const html = renderMarkdown(
      "$\\href{javascript:alert(1)}{x}$ $\\htmlClass{evil}{y}$ $\\includegraphics{https://x.test/a.png}$ $<img src=x onerror=alert(1)>$",
    );
    const box = document.createElement("div");
    box.innerHTML = html;
    expect(box.querySelectorAll("a, img, [href], [src], [onerror], .evil")).toHaveLength(0);
    // Untrusted commands show as text; the MathML for screen readers survives the sanitizer.
    expect(box.querySelectorAll(".katex math annotation")).toHaveLength(4);
  });
});
