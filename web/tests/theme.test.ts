// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const themeCss = readFileSync(resolve(import.meta.dirname, "../src/styles/theme.css"), "utf8");

/** The custom properties of one theme's block. */
function themeVars(css: string, selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  const body = css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

type Rgb = [number, number, number];

function parseColor(text: string): { rgb: Rgb; alpha: number } {
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) {
    const n = parseInt(hex[1], 16);
    return { rgb: [n >> 16, (n >> 8) & 255, n & 255], alpha: 1 };
  }
  const fn = /^rgba?\(([^)]+)\)$/.exec(text);
  if (!fn) throw new Error(`not a colour: ${text}`);
  const [r, g, b, a = 1] = fn[1].split(",").map(Number);
  return { rgb: [r, g, b], alpha: a };
}

/** A colour drawn over an opaque one. */
function over(top: string, below: Rgb): Rgb {
  const { rgb, alpha } = parseColor(top);
  return rgb.map((c, i) => c * alpha + below[i] * (1 - alpha)) as Rgb;
}

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("the light theme's quiet text", () => {
  const v = themeVars(themeCss, ':root[data-theme="light"]');
  const solid = (name: string) => parseColor(v[name]).rgb;
  // Where muted text is drawn: the surfaces, and the hover and selection
  // tints laid over the sidebar and the panels.
  const backgrounds: [string, Rgb][] = [
    ...["--bg", "--bg-side", "--surface", "--surface-2", "--surface-3", "--code-bg", "--code-bar"].map(
      (n) => [n, solid(n)] as [string, Rgb],
    ),
    ["--hover on --bg-side", over(v["--hover"], solid("--bg-side"))],
    ["--hover on --surface-2", over(v["--hover"], solid("--surface-2"))],
    ["--active on --bg-side", over(v["--active"], solid("--bg-side"))],
    ["--accent-soft on --bg", over(v["--accent-soft"], solid("--bg"))],
  ];

  it.each(["--muted", "--text-2"])("%s reads at 4.5:1 or more on every background", (name) => {
    const low = backgrounds.filter(([, bg]) => contrast(solid(name), bg) < 4.5).map(([n]) => n);
    expect(low).toEqual([]);
  });

  it("code comments read at 4.5:1 or more on the code backgrounds", () => {
    for (const bg of ["--code-bg", "--code-bar"])
      expect(contrast(solid("--hl-comment"), solid(bg))).toBeGreaterThanOrEqual(4.5);
  });

  it("computes contrast as the usual formula does", () => {
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(contrast(parseColor("#767676").rgb, [255, 255, 255])).toBeCloseTo(4.54, 2);
  });
});
