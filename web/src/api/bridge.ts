// The page's one way to the backend. At start it picks the desktop window's
// message handler when present, else HTTP calls and an event stream to the
// server the page came from. Components use `bridge.api` (typed, generated
// from the operation table) and never build a call by hand.
import { ChunkChannel, chunksOfBatch, EventCursor, isChunk, type ChunkListener } from "./events";
import { makeApi, type Api, type OperationName, type Transport } from "./generated";

export type BridgeKind = "window" | "browser";

export interface Bridge {
  kind: BridgeKind;
  api: Api;
  /** Every `agent:stream` chunk, in emission order, in batches. */
  subscribe(listener: ChunkListener): () => void;
  /** Tells the host that the page has rendered. */
  ready(): void;
  /** Opens a link in the system browser (a new tab in the browser). */
  openExternal(url: string): void;
  copyText(text: string): Promise<void>;
}

interface HostReply {
  result?: unknown;
  error?: string;
}

interface MessageHandler {
  postMessage(message: { op: string; args: unknown[] }): Promise<HostReply>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorrin?: MessageHandler } };
    __quorrinEvents?: (batch: unknown) => void;
  }
}

/** Turns a host reply into the call's outcome. */
export function settle(op: string, reply: unknown): unknown {
  if (typeof reply !== "object" || reply === null) {
    throw new Error(`${op}: 后端返回了无法识别的结果`);
  }
  const r = reply as HostReply;
  if (typeof r.error === "string") throw new Error(r.error);
  return r.result;
}

/**
 * A call that never got its reply: the connection failed or was cut (a
 * reload cancels the calls in flight). The work it started may still run.
 */
export class TransportError extends Error {
  override name = "TransportError";
}

function windowTransport(handler: MessageHandler): Transport {
  return async (op: OperationName, args: unknown[]) => settle(op, await handler.postMessage({ op, args }));
}

// Set once the page is going away (a reload, a closed tab): the calls made
// from then on are the last saves, which the browser would cancel with the
// document unless they are sent to outlive it. A kept-alive request may
// carry at most 64 KiB; a bigger one goes out as usual and may be lost.
let pageLeaving = false;
const KEEPALIVE_LIMIT = 60_000;

export function markPageLeaving(): void {
  pageLeaving = true;
}

/**
 * Calls over HTTP. `afterEvents` (the browser bridge's) holds a result until
 * the event stream has delivered the event its reply names.
 */
export function httpTransport(base = "", afterEvents?: (eventId: string | null) => Promise<void>): Transport {
  return async (op: OperationName, args: unknown[]) => {
    const body = JSON.stringify(args);
    let res: Response;
    let text: string;
    try {
      res = await fetch(`${base}/api/call/${op}`, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body,
        keepalive: pageLeaving && new TextEncoder().encode(body).length <= KEEPALIVE_LIMIT,
      });
      text = await res.text();
    } catch (e) {
      throw new TransportError(e instanceof Error ? e.message : String(e));
    }
    if (afterEvents) await afterEvents(res.headers.get("X-Quorrin-Event-Id"));
    if (!res.ok) throw new Error(text.trim() || `${op}: HTTP ${res.status}`);
    let reply: unknown;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new Error(`${op}: 后端返回了无法解析的内容`);
    }
    return settle(op, reply);
  };
}

export function openExternal(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

export async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // fall back below (no permission, or not a secure context)
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.pointerEvents = "none";
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}

function markReady(): void {
  document.documentElement.dataset.ready = "true";
}

/** The window's bridge: calls through the message handler, events pushed by the host. */
export function windowBridge(handler: MessageHandler, channel: ChunkChannel): Bridge {
  return {
    kind: "window",
    api: makeApi(windowTransport(handler)),
    subscribe: (l) => channel.subscribe(l),
    ready: () => {
      markReady();
      handler.postMessage({ op: "__ready", args: [] }).catch(() => undefined);
    },
    openExternal,
    copyText,
  };
}

/** How long calls wait for the event stream's first connection at most. */
export const EVENTS_OPEN_WAIT_MS = 20000;

/** The browser's bridge: calls over HTTP, events over one EventSource. */
export function browserBridge(channel: ChunkChannel, base = ""): Bridge {
  const source = new EventSource(`${base}/api/events`);
  // The server replays missed events only to a stream that knows where it
  // stood (its first message names that): a turn started before the first
  // connection opens would lose its first chunks. Calls (and the ready mark)
  // wait for it; a failed attempt the browser retries is waited out, and a
  // connection refused for good (or a slow one) holds nothing for ever.
  const cursor = new EventCursor();
  const opened = new Promise<void>((resolve) => {
    // The stream's first message ("hello") names where it starts: replies
    // naming a later event wait for it.
    source.addEventListener("hello", (e) => {
      cursor.saw((e as MessageEvent<string>).lastEventId);
      resolve();
    });
    source.addEventListener("error", () => {
      if (source.readyState === EventSource.CLOSED) {
        cursor.close();
        resolve();
      }
    });
    setTimeout(() => {
      // Calls go ahead without the stream; nothing waits for its events.
      if (source.readyState !== EventSource.OPEN) cursor.close();
      resolve();
    }, EVENTS_OPEN_WAIT_MS);
  });
  // A call's events reach the page before its result: the reply names the
  // newest event, and the result waits until the stream has delivered it.
  const http = httpTransport(base, (id) => cursor.reached(id));
  const transport: Transport = async (op, args) => {
    await opened;
    return http(op, args);
  };
  source.addEventListener("agent:stream", (e) => {
    const m = e as MessageEvent<string>;
    let data: unknown = null;
    try {
      data = JSON.parse(m.data);
    } catch {
      // an unreadable event is skipped, but it was delivered
    }
    if (isChunk(data)) channel.push([data]);
    cursor.saw(m.lastEventId);
  });
  return {
    kind: "browser",
    api: makeApi(transport),
    subscribe: (l) => channel.subscribe(l),
    ready: () => void opened.then(markReady),
    openExternal,
    copyText,
  };
}

// The host may deliver events as soon as the page's script runs: the
// receiver exists from module load and holds chunks until the app listens.
const channel = new ChunkChannel();
if (typeof window !== "undefined") {
  window.__quorrinEvents = (batch: unknown) => channel.push(chunksOfBatch(batch));
}

export function sharedChannel(): ChunkChannel {
  return channel;
}

/** Picks the host the page runs in. */
export function detectBridge(): Bridge {
  const handler = window.webkit?.messageHandlers?.quorrin;
  if (handler) return windowBridge(handler, channel);
  return browserBridge(channel);
}
