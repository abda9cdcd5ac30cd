// KaTeX and its stylesheet: a chunk of its own, fetched the first time a
// message holds a formula (markdown-render.ts), so the first paint and the
// messages without maths never load it. The stylesheet and its fonts are
// files of the page itself, served by the program like the rest of it.
import katex from "katex";
import stylesheet from "katex/dist/katex.css?url";

/**
 * The HTML of a formula; null when KaTeX cannot parse it (the caller shows
 * its source, so one bad formula never breaks the rest of the message).
 * Macros cannot reach outside: no links, no images, no page classes.
 */
export function typeset(tex: string, display: boolean): string | null {
  try {
    return katex.renderToString(tex, {
      displayMode: display,
      throwOnError: true,
      output: "htmlAndMathml",
      trust: false,
      strict: "ignore",
      // Bounds on what one formula may cost: size units and macro expansion.
      maxSize: 20,
      maxExpand: 500,
    });
  } catch {
    return null;
  }
}

let styled: Promise<void> | null = null;

/** Adds KaTeX's stylesheet to the page (once); resolves when it is in or has failed. */
export function loadStylesheet(): Promise<void> {
  if (!styled) {
    styled = new Promise((resolve) => {
      if (typeof document === "undefined") return resolve();
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = stylesheet;
      link.dataset.katex = "";
      // Without the stylesheet the formulas still read, only plainer; one
      // that never answers does not hold them back for long.
      link.onload = link.onerror = () => resolve();
      setTimeout(resolve, 3000);
      document.head.appendChild(link);
    });
  }
  return styled;
}
