// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The program embeds exactly these files and serves them under a policy
// that allows only the page's own origin.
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

  it("is index.html, one script, one stylesheet and the icon", () => {
    expect(files.sort()).toEqual(["appicon.png", "assets/app.css", "assets/app.js", "index.html"]);
    const png = readFileSync(join(out, "appicon.png"));
    expect(png.subarray(1, 4).toString()).toBe("PNG");
  });

  it("loads only its own files, with no inline script and no eval", () => {
    const html = readFileSync(join(out, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.map(([, attrs]) => /src="\.\/assets\/app\.js"/.test(attrs))).toEqual([true]);
    expect(scripts.every(([, , body]) => body.trim() === "")).toBe(true);
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
    const js = readFileSync(join(out, "assets/app.js"), "utf8");
    expect(js).not.toMatch(/\beval\(|new Function\(/);
    const css = readFileSync(join(out, "assets/app.css"), "utf8");
    expect(css).not.toMatch(/@import|url\((["']?)https?:/);
  });

  it("leaves the scripted backend of the harness out", () => {
    const js = readFileSync(join(out, "assets/app.js"), "utf8");
    expect(js).not.toContain("演示后端未实现");
    expect(js).not.toContain("__quorrinMock");
  });
});
