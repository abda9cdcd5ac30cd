import { ArrowDown, Folder, PanelLeftClose, PanelLeftOpen, Settings, Sparkles, Terminal, Zap } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useApp, useAppState } from "../../app/context";
import { findConversation, isBusy } from "../../state/conversation";
import { explainModelError } from "../../state/errors";
import type { ChatMessage } from "../../state/types";
import { useOpenSettings } from "../common/settings-opener";
import { Composer } from "../composer/Composer";
import { FindBar, useFind, type FindRequest } from "./FindBar";
import { MessageView, type Author } from "./MessageView";

const startCards = [
  { icon: Terminal, title: "看看这台机器", text: "用 system_info 看看我当前的系统与架构" },
  { icon: Folder, title: "读一个文件", text: "读取工作区里的一个文件并总结它的内容" },
  { icon: Zap, title: "写点代码", text: "用 Go 写一个并发安全的 LRU 缓存，并附上单元测试" },
  { icon: Sparkles, title: "解释报错", text: "把这段报错贴给你，帮我定位根因并给出修复方案" },
];

function StartScreen({ onModelServices }: { onModelServices: () => void }) {
  const { ctl } = useApp();
  const configured = useAppState((s) => s.connection.configured);
  return (
    <div className="start-screen">
      <img src="./appicon.png" alt="" width={72} height={72} className="start-icon" />
      <h1>今天想让岚栖兽做点什么？</h1>
      <p className="muted">说人话就行，它会自己判断要不要翻文件、跑命令。动到系统之前会先问你一句。</p>
      {/* Without a model the cards cannot work: the way to one comes first,
          straight to the page where one is set up. */}
      {!configured && (
        <button type="button" className="btn primary start-configure" onClick={onModelServices}>
          还没配好模型，去设置里连一个
        </button>
      )}
      <div className="start-cards">
        {startCards.map((c) => (
          <button key={c.title} type="button" className="start-card" onClick={() => void ctl.turns.sendText(c.text)}>
            <c.icon size={18} className="start-card-icon" />
            <span className="start-card-title">{c.title}</span>
            <span className="start-card-text">{c.text}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

/** How many messages are drawn at first; older ones follow as the user scrolls up. */
const WINDOW = 40;

/**
 * Messages farther than this from the visible part of the conversation are
 * not kept as live elements: each is drawn as an empty box of the height it
 * had, and drawn again as it comes near. A long conversation then costs
 * about what a screenful costs. Text of a message drawn as a box is not
 * found by the browser's find-in-page: the find bar of the chat finds it
 * in the messages themselves and has the message drawn (`pinned`).
 */
const KEEP_MARGIN = "1500px 0px";

/** Tells each message slot whether it is near the visible part. */
type Watch = (el: Element, near: (yes: boolean) => void) => () => void;

function useNearWatch(root: React.RefObject<HTMLDivElement | null>): Watch | null {
  const [watch, setWatch] = useState<Watch | null>(null);
  useEffect(() => {
    if (typeof IntersectionObserver === "undefined" || !root.current) return;
    const callbacks = new Map<Element, (yes: boolean) => void>();
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) callbacks.get(e.target)?.(e.isIntersecting);
      },
      { root: root.current, rootMargin: KEEP_MARGIN },
    );
    setWatch(() => (el: Element, near: (yes: boolean) => void) => {
      callbacks.set(el, near);
      io.observe(el);
      return () => {
        io.unobserve(el);
        callbacks.delete(el);
      };
    });
    return () => io.disconnect();
  }, [root]);
  return watch;
}

const MessageSlot = memo(function MessageSlot({
  msg,
  author,
  watch,
  pinned,
}: {
  msg: ChatMessage;
  author: Author;
  watch: Watch | null;
  pinned: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // The height it had when it went far away; null while it is drawn.
  const [away, setAway] = useState<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!watch || !el) return;
    return watch(el, (near) => {
      if (near) setAway(null);
      else setAway((h) => h ?? el.getBoundingClientRect().height);
    });
  }, [watch]);
  // A reply that is still being written is always drawn.
  const drawn = away === null || msg.streaming || pinned;
  return (
    <div
      className={`msg-slot${pinned ? " find-current" : ""}`}
      data-msg-id={msg.id}
      ref={ref}
      style={drawn ? undefined : { height: away }}
    >
      {drawn && <MessageView msg={msg} author={author} />}
    </div>
  );
});

const MessageList = memo(function MessageList({
  messages,
  author,
  shown,
  watch,
  pinned,
}: {
  messages: ChatMessage[];
  author: Author;
  shown: number;
  watch: Watch | null;
  pinned: string | null;
}) {
  const from = Math.max(0, messages.length - shown);
  return (
    <>
      {messages.slice(from).map((m) => (
        <MessageSlot key={m.id} msg={m} author={author} watch={watch} pinned={m.id === pinned} />
      ))}
    </>
  );
});

/** "已连接", "未配置", or after a failed request "连接异常" with what went wrong. */
function ConnectionChip({ configured }: { configured: boolean }) {
  const failed = useAppState((s) => s.connection.failed);
  const baseURL = useAppState((s) => s.settings.baseURL);
  const openSettings = useOpenSettings();
  if (configured && failed) {
    const sentence = explainModelError(failed, baseURL)?.sentence ?? failed;
    return (
      <button
        type="button"
        className="chip error"
        title={`${sentence}（点击打开模型服务）`}
        onClick={() => openSettings("模型服务")}
      >
        连接异常
      </button>
    );
  }
  return <span className={`chip${configured ? " ok" : ""}`}>{configured ? "已连接" : "未配置"}</span>;
}

export function ChatPanel({
  onSettings,
  onModelServices,
  sidebarHidden,
  onToggleSidebar,
  findRequest,
}: {
  onSettings: () => void;
  onModelServices: () => void;
  sidebarHidden: boolean;
  onToggleSidebar: () => void;
  findRequest: FindRequest | null;
}) {
  const activeId = useAppState((s) => s.activeId);
  const conv = useAppState((s) => findConversation(s, s.activeId));
  const busy = useAppState((s) => isBusy(s, s.activeId));
  const configured = useAppState((s) => s.connection.configured);
  const model = useAppState((s) => s.settings.model);
  const personas = useAppState((s) => s.personas);
  const author = useMemo<Author>(() => {
    const p = personas?.items.find((x) => x.id === personas.activeId) ?? personas?.items[0];
    return { name: p?.name || "Mirelko", avatar: p?.avatar ?? "" };
  }, [personas]);

  const messages = conv?.messages ?? [];
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [stick, setStick] = useState(true);
  const stickRef = useRef(true);
  const [shown, setShown] = useState(WINDOW);
  const anchor = useRef<{ height: number; top: number } | null>(null);
  const watch = useNearWatch(scroller);

  const setSticky = useCallback((v: boolean) => {
    stickRef.current = v;
    setStick(v);
  }, []);

  const hasMessages = messages.length > 0;
  const toBottom = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTop = hasMessages ? el.scrollHeight : 0;
  }, [hasMessages]);

  // A newly opened conversation starts at its end, with a fresh window.
  useLayoutEffect(() => {
    setShown(WINDOW);
    setSticky(true);
    toBottom();
  }, [activeId, setSticky, toBottom]);

  // New messages and the growth of the last one are followed by the resize
  // observer below, after the browser's own layout and before it paints, so
  // neither sending nor streaming forces an extra layout.
  const last = messages[messages.length - 1];
  const count = useRef(messages.length);
  useLayoutEffect(() => {
    // A turn that just started here is the user sending: follow it.
    if (messages.length > count.current && last?.role === "assistant" && last.streaming) setSticky(true);
    count.current = messages.length;
  }, [messages.length, last?.streaming, setSticky]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      if (stickRef.current) toBottom();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [toBottom]);

  // Keep the reading position when older messages are drawn above it.
  useLayoutEffect(() => {
    const el = scroller.current;
    const a = anchor.current;
    if (!el || !a) return;
    anchor.current = null;
    el.scrollTop = a.top + (el.scrollHeight - a.height);
  }, [shown]);

  const distance = () => {
    const el = scroller.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };

  const onUserScroll = () => {
    if (distance() >= 72) setSticky(false);
  };

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    if (el.scrollTop < 200 && shown < messages.length) {
      anchor.current = { height: el.scrollHeight, top: el.scrollTop };
      setShown((n) => n + WINDOW);
    }
    if (!stickRef.current && distance() < 4) setSticky(true);
  };

  const find = useFind({ request: findRequest, messages, scroller, shown, setShown, setSticky });

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "PageUp" || e.key === "ArrowUp" || e.key === "Home") setSticky(false);
    else if (e.key === "PageDown" || e.key === "ArrowDown" || e.key === "End") {
      requestAnimationFrame(() => setSticky(distance() < 72));
    }
  };

  return (
    <main className="chat">
      <header className="chat-header">
        <button
          type="button"
          className="icon-btn sidebar-toggle"
          title={sidebarHidden ? "显示侧边栏" : "隐藏侧边栏"}
          aria-label={sidebarHidden ? "显示侧边栏" : "隐藏侧边栏"}
          aria-expanded={!sidebarHidden}
          onClick={onToggleSidebar}
        >
          {sidebarHidden ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
        </button>
        <div className="chat-title">
          <h2>{conv?.title || "新对话"}</h2>
          <span className="muted small">
            {messages.length} 条消息 · {model || "未指定模型"}
          </span>
        </div>
        <ConnectionChip configured={configured} />
        <button type="button" className="icon-btn" title="设置" aria-label="设置" onClick={onSettings}>
          <Settings size={16} />
        </button>
      </header>
      <div className="chat-scroll-wrap">
        <div
          className="chat-scroll"
          ref={scroller}
          tabIndex={0}
          aria-label="对话内容"
          onWheel={onUserScroll}
          onTouchMove={onUserScroll}
          onKeyDown={onKey}
          onScroll={onScroll}
        >
          <div className={`chat-content${busy ? " busy" : ""}`} ref={content}>
            {messages.length === 0 ? (
              <StartScreen onModelServices={onModelServices} />
            ) : (
              <MessageList messages={messages} author={author} shown={shown} watch={watch} pinned={find.pinned} />
            )}
          </div>
        </div>
        {find.bar && <FindBar {...find.bar} />}
        {!stick && messages.length > 0 && (
          <button
            type="button"
            className="to-bottom"
            onClick={() => {
              setSticky(true);
              toBottom();
            }}
          >
            <ArrowDown size={14} /> 回到底部
            {busy && <span className="busy-dot" aria-hidden="true" />}
          </button>
        )}
      </div>
      <Composer onSettings={onSettings} />
    </main>
  );
}
