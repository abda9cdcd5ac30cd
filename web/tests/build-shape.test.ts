import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

// The page's index.html must run under a policy that allows only the page's
// own origin: no inline script, no remote resource.
describe("index.html", () => {
  const html = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
  it("has no inline script and no remote resource", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attrs, body] of scripts) {
      expect(attrs).toMatch(/\bsrc=/);
      expect(body.trim()).toBe("");
    }
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
  });
});
