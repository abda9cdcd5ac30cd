// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

/** The selectors of a stylesheet's style rules, at-rule preludes left out. */
function selectors(css: string): string[] {
  const out: string[] = [];
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  let depth = 0;
  let start = 0;
  const blocks: boolean[] = []; // per open brace: is it an at-rule group?
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "{") {
      const prelude = text.slice(start, i).trim();
      const atRule = prelude.startsWith("@");
      const inDeclarations = blocks.length > 0 && !blocks[blocks.length - 1];
      if (!atRule && !inDeclarations) out.push(...prelude.split(",").map((s) => s.trim()));
      blocks.push(atRule);
      depth++;
      start = i + 1;
    } else if (ch === "}") {
      blocks.pop();
      depth--;
      start = i + 1;
    } else if (ch === ";" && depth >= 0) {
      start = i + 1;
    }
  }
  return out;
}

const src = resolve(import.meta.dirname, "../src");

function sourceFiles(dir = src): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sourceFiles(p));
    else out.push(relative(src, p));
  }
  return out;
}

// Views use hooks and state; hooks use state; state uses the bridge; never
// the other way round, so the state can be tested without a view.
const layers = ["api", "state", "app", "ui"];

/** Every import of a file in one layer that reaches into a later one. */
function importsAgainstLayers(files: Record<string, string>): string[] {
  const wrong: string[] = [];
  for (const [file, text] of Object.entries(files)) {
    const from = layers.indexOf(file.split("/")[0]);
    if (from < 0) continue;
    for (const m of text.matchAll(/(?:from|import)\s*\(?"(\.[^"]+)"/g)) {
      const target = relative(src, resolve(src, dirname(file), m[1])).split("/")[0];
      const to = layers.indexOf(target);
      if (to > from) wrong.push(`${file} -> ${m[1]}`);
    }
  }
  return wrong;
}

describe("the page's source layout", () => {
  const files = sourceFiles();

  it("has no two paths that differ only in case", () => {
    const seen = new Map<string, string>();
    const clashes: string[] = [];
    for (const f of files) {
      const key = f.toLowerCase();
      if (seen.has(key)) clashes.push(`${seen.get(key)} / ${f}`);
      seen.set(key, f);
    }
    expect(clashes).toEqual([]);
  });

  it("imports one way: ui, then app, then state, then api", () => {
    const code = Object.fromEntries(
      files.filter((f) => /\.tsx?$/.test(f)).map((f) => [f, readFileSync(join(src, f), "utf8")]),
    );
    expect(importsAgainstLayers(code)).toEqual([]);
    // The check itself sees an import that goes the wrong way.
    expect(
      importsAgainstLayers({
        "state/a.ts": 'import { x } from "../ui/b";',
        "app/c.ts": 'import type { y } from "../state/d";',
      }),
    ).toEqual(["state/a.ts -> ../ui/b"]);
  });
});

describe("the settings stylesheet", () => {
  // settings.css imports one file per page from styles/settings/.
  const css = readdirSync(resolve(src, "styles/settings"))
    .map((f) => readFileSync(resolve(src, "styles/settings", f), "utf8"))
    .join("\n");

  it("reaches nothing outside the settings dialog", () => {
    const all = selectors(css);
    expect(all.length).toBeGreaterThan(100);
    const unscoped = all.filter((s) => !s.startsWith(".dialog.settings") && !s.startsWith(":where(.dialog.settings) "));
    expect(unscoped).toEqual([]);
  });

  it("reads selector lists and media queries as the browser does", () => {
    expect(selectors("/* a { */ .a, .b > c { x: 1; } @media (max-width: 9px) { .d { y: 2; } }")).toEqual([
      ".a",
      ".b > c",
      ".d",
    ]);
  });
});
