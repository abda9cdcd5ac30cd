import { memo, useMemo, useRef, type MouseEvent } from "react";
import { useApp } from "../app/context";
import { useThrottled } from "../app/hooks";
import { renderMarkdown, splitGrowing } from "./markdown";

const Block = memo(function Block({ text }: { text: string }) {
  return <div className="md-block" dangerouslySetInnerHTML={{ __html: renderMarkdown(text) }} />;
});

/** Rendered Markdown; while streaming it refreshes at most every 45 ms and only its last block. */
export const Markdown = memo(function Markdown({ text, streaming }: { text: string; streaming: boolean }) {
  const { bridge } = useApp();
  const shown = useThrottled(text, 45, streaming);
  const previous = useRef<{ text: string; blocks: string[] } | null>(null);
  const blocks = useMemo(() => {
    const next = splitGrowing(shown, previous.current);
    previous.current = { text: shown, blocks: next };
    return next;
  }, [shown]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    const copy = target.closest<HTMLButtonElement>("button.code-copy");
    if (copy) {
      const code = copy.closest(".code-block")?.querySelector("code")?.textContent ?? "";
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
      {blocks.map((b, i) => (
        <Block key={i} text={b} />
      ))}
      {streaming && <span className="stream-cursor" aria-hidden="true" />}
    </div>
  );
});
