// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The program embeds every file of the build and serves them under a
// policy that allows only the page's own origin.
describe("the production build", () => {
  const web = resolve(import.meta.dirname, "..");
  const out = mkdtempSync(join(tmpdir(), "quorrin-page-"));
  const files: string[] = [];

  beforeAll(() => {
    execFileSync(
      join(web, "node_modules/.bin/vite"),
      ["build", "--outDir", out, "--emptyOutDir", "--logLevel", "error"],
      { cwd: web },
    );
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else files.push(relative(out, p));
      }
    };
    walk(out);
  }, 120_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  const jsFiles = () => files.filter((f) => f.endsWith(".js"));

  it("is index.html, the entry script and its chunks, the stylesheets, KaTeX's fonts and the icon", () => {
    const fixed = ["appicon.png", "assets/app.css", "assets/app.js", "assets/katex.css", "index.html"];
    expect(files.filter((f) => fixed.includes(f)).sort()).toEqual(fixed);
    const rest = files.filter((f) => !fixed.includes(f));
    expect(rest.filter((f) => !/^assets\/[\w-]+\.js$/.test(f) && !/^assets\/KaTeX_[\w-]+\.woff2$/.test(f))).toEqual([]);
    // KaTeX's stylesheet names each of its fonts, every one of them built, in one format.
    const katexCss = readFileSync(join(out, "assets/katex.css"), "utf8");
    const fonts = [...katexCss.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/^["']?\.\/|["']$/g, ""));
    expect(fonts.length).toBeGreaterThan(0);
    expect([...new Set(fonts)].map((f) => `assets/${f}`).sort()).toEqual(
      rest.filter((f) => f.endsWith(".woff2")).sort(),
    );
    const png = readFileSync(join(out, "appicon.png"));
    expect(png.subarray(1, 4).toString()).toBe("PNG");
  });

  it("paints the shell from the entry script and its view; the renderer, grammars and dialogs come later", () => {
    const importsOf = (text: string) => [...text.matchAll(/import\(["'`]\.\/([\w-]+)\.js["'`]\)/g)].map((m) => m[1]);
    // The entry asks for the page's records, then fetches the view (React
    // and the shell) while the backend answers.
    const entry = readFileSync(join(out, "assets/app.js"), "utf8");
    expect(importsOf(entry)).toContain("view");
    expect(entry).not.toContain("createRoot");
    const view = readFileSync(join(out, "assets/view.js"), "utf8");
    // markdown-it, DOMPurify and highlight.js's core are in no part of the shell.
    for (const word of ["linkify", "DOMPurify", "highlightAuto", "renderToString", "KaTeX"]) {
      expect(entry).not.toContain(word);
      expect(view).not.toContain(word);
    }
    const imported = [...importsOf(entry), ...importsOf(view)];
    for (const chunk of ["markdown-render", "SettingsDialog", "QuestionDialogs", "DiffView", "python", "go"]) {
      expect(imported).toContain(chunk);
    }
    // Every chunk that is imported is in the build, under the same folder.
    for (const chunk of imported) expect(files).toContain(`assets/${chunk}.js`);
    // KaTeX comes with the first formula: the renderer fetches it, nothing else does.
    expect(imported).not.toContain("maths");
    const renderer = readFileSync(join(out, "assets/markdown-render.js"), "utf8");
    expect(renderer).toMatch(/import\(["'`]\.\/maths\.js["'`]\)/);
    expect(renderer).not.toContain("renderToString");
    const importers = jsFiles().filter((f) => /import\(["'`]\.\/maths\.js/.test(readFileSync(join(out, f), "utf8")));
    expect(importers).toEqual(["assets/markdown-render.js"]);
  });

  it("loads only its own files, with no inline script and no eval", () => {
    const html = readFileSync(join(out, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.map(([, attrs]) => /src="\.\/assets\/app\.js"/.test(attrs))).toEqual([true]);
    expect(scripts.every(([, , body]) => body.trim() === "")).toBe(true);
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
    for (const f of jsFiles()) {
      const js = readFileSync(join(out, f), "utf8");
      expect(js, f).not.toMatch(/\beval\(|new Function\(/);
      // Chunks load one another by relative address only: from the page's own origin.
      const modules = [...js.matchAll(/(?:\bimport\(|\bfrom)\s*["'`]([^"'`]+\.js)["'`]/g)].map((m) => m[1]);
      expect(
        modules.filter((m) => !/^\.\/[\w-]+\.js$/.test(m)),
        f,
      ).toEqual([]);
    }
    for (const f of ["assets/app.css", "assets/katex.css"]) {
      const css = readFileSync(join(out, f), "utf8");
      expect(css, f).not.toMatch(/@import|url\((["']?)(https?:)?\/\//);
    }
  });

  it("leaves the scripted backend of the harness out", () => {
    for (const f of jsFiles()) {
      const js = readFileSync(join(out, f), "utf8");
      expect(js, f).not.toContain("演示后端未实现");
      expect(js, f).not.toContain("__quorrinMock");
    }
  });
});
