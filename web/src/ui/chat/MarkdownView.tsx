import { memo, useEffect, useMemo, useRef, type MouseEvent } from "react";
import { useApp } from "../../app/context";
import { useThrottled } from "../../app/hooks";
import { codePieces, splitGrowing, withCursor, type Piece } from "./markdown-blocks";
import { loadRendererWhenIdle, useRenderer } from "./markdown-loader";

type Render = (text: string, keep?: boolean) => string;

const Block = memo(function Block({
  text,
  cont,
  more,
  cursor,
  render,
}: Piece & { cursor: boolean; render: Render | null; version: number }) {
  const cls = `md-block${cont ? " code-cont" : ""}${more ? " code-more" : ""}`;
  if (!render) {
    // The renderer is still loading: the text as written, in its place.
    return (
      <>
        <div className={`${cls} md-pending`}>{text}</div>
        {cursor && <span className="stream-cursor" aria-hidden="true" />}
      </>
    );
  }
  const html = render(text, !cursor);
  const inline = cursor ? withCursor(html) : "";
  return (
    <>
      <div className={cls} dangerouslySetInnerHTML={{ __html: inline || html }} />
      {cursor && !inline && <span className="stream-cursor" aria-hidden="true" />}
    </>
  );
});

/** The code of a block's copy button: its own, and that of the pieces that continue it. */
function codeOf(block: Element | null): string {
  let text = block?.querySelector("code")?.textContent ?? "";
  for (let next = block?.nextElementSibling; next?.classList.contains("code-cont"); next = next.nextElementSibling) {
    const piece = next.querySelector("code")?.textContent ?? "";
    text = text.endsWith("\n") || !text ? text + piece : `${text}\n${piece}`;
  }
  return text;
}

/** Rendered Markdown; while streaming it refreshes at most every 45 ms and only its last block. */
export const Markdown = memo(function Markdown({ text, streaming }: { text: string; streaming: boolean }) {
  const { bridge } = useApp();
  const { render, version } = useRenderer();
  const shown = useThrottled(text, 45, streaming);
  const previous = useRef<{ text: string; blocks: string[] } | null>(null);
  const pieces = useMemo(() => {
    const next = splitGrowing(shown, previous.current);
    previous.current = { text: shown, blocks: next };
    return next.flatMap(codePieces);
  }, [shown]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    const copy = target.closest<HTMLButtonElement>("button.code-copy");
    if (copy) {
      const code = codeOf(copy.closest(".md-block"));
      void bridge.copyText(code).then(() => {
        copy.textContent = "已复制";
        setTimeout(() => (copy.textContent = "复制"), 1200);
      });
      return;
    }
    const link = target.closest<HTMLAnchorElement>("a[href]");
    if (link) {
      e.preventDefault();
      const href = link.getAttribute("href") ?? "";
      if (/^(https?:|mailto:)/i.test(href)) bridge.openExternal(href);
    }
  };

  return (
    <div className="markdown" onClick={onClick}>
      {pieces.map((p, i) => (
        <Block key={i} {...p} cursor={streaming && i === pieces.length - 1} render={render} version={version} />
      ))}
      {streaming && pieces.length === 0 && <span className="stream-cursor" aria-hidden="true" />}
    </div>
  );
});

/** Fetches the renderer and compiles the common code grammars once the page is idle after its first paint. */
export function useHighlighterWarmUp(): void {
  useEffect(() => loadRendererWhenIdle(), []);
}
