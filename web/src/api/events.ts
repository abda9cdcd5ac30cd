// The `agent:stream` channel. Chunks that arrive before the page subscribes
// are kept and handed to the first subscriber, so nothing emitted during
// start-up is lost.
import type { WireChunk } from "./generated";

export type ChunkListener = (chunks: WireChunk[]) => void;

export class ChunkChannel {
  private buffer: WireChunk[] = [];
  private listeners = new Set<ChunkListener>();

  /** Delivers chunks in order, as one batch. */
  push(chunks: WireChunk[]): void {
    if (chunks.length === 0) return;
    if (this.listeners.size === 0) {
      this.buffer.push(...chunks);
      return;
    }
    for (const l of this.listeners) l(chunks);
  }

  subscribe(listener: ChunkListener): () => void {
    this.listeners.add(listener);
    if (this.buffer.length > 0) {
      const held = this.buffer;
      this.buffer = [];
      listener(held);
    }
    return () => this.listeners.delete(listener);
  }
}

/** A value is a chunk only when it is an object with a string id. */
export function isChunk(value: unknown): value is WireChunk {
  return typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";
}

export interface HostEvent {
  event: string;
  data: unknown;
}

/** Keeps the `agent:stream` chunks of a host batch, in order. */
export function chunksOfBatch(batch: unknown): WireChunk[] {
  if (!Array.isArray(batch)) return [];
  const out: WireChunk[] = [];
  for (const e of batch as HostEvent[]) {
    if (e && e.event === "agent:stream" && isChunk(e.data)) out.push(e.data);
  }
  return out;
}

/**
 * Where the browser's event stream stands, so that a call's result is
 * handed on only after the events emitted before it.
 *
 * The server names each event "<run>-<n>" (n counts up within one run of the
 * server) and answers every call with X-Quorrin-Event-Id, the newest event
 * at the time of the reply. A reply whose id is newer than anything the page
 * knew when it came waits until the stream has delivered that id. The
 * stream's first message names where it starts (`saw` it): replies naming
 * an event up to there resolve at once, as the stream never delivers what
 * came before it connected. Before that, the first reply of a run only sets
 * the mark.
 */
export class EventCursor {
  private run = "";
  private mark = -1;
  private delivered = -1;
  private waiters: { n: number; resolve: () => void }[] = [];
  private closed = false;

  /** The stream delivered the event `id`. */
  saw(id: string): void {
    const e = parseEventId(id);
    if (!e) return;
    if (e.run !== this.run) this.restart(e.run);
    this.delivered = Math.max(this.delivered, e.n);
    this.mark = Math.max(this.mark, e.n);
    this.release();
  }

  /** Resolves once the stream has delivered the event a reply named. */
  reached(id: string | null): Promise<void> {
    const e = id ? parseEventId(id) : null;
    if (!e || this.closed) return Promise.resolve();
    if (e.run !== this.run || this.mark < 0) {
      if (e.run !== this.run) this.restart(e.run);
      this.mark = Math.max(this.mark, e.n);
      return Promise.resolve();
    }
    if (e.n <= this.delivered || e.n <= this.mark) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ n: e.n, resolve }));
  }

  /** The stream is gone for good: nothing waits for it any more. */
  close(): void {
    this.closed = true;
    for (const w of this.waiters.splice(0)) w.resolve();
  }

  private restart(run: string): void {
    // A new run of the server: what the old one named means nothing now.
    this.run = run;
    this.mark = -1;
    this.delivered = -1;
    for (const w of this.waiters.splice(0)) w.resolve();
  }

  private release(): void {
    const still: typeof this.waiters = [];
    for (const w of this.waiters) (w.n <= this.delivered ? w.resolve : () => still.push(w))();
    this.waiters = still;
  }
}

function parseEventId(id: string): { run: string; n: number } | null {
  const dash = id.lastIndexOf("-");
  if (dash <= 0) return null;
  const n = Number(id.slice(dash + 1));
  if (!Number.isSafeInteger(n) || n < 0) return null;
  return { run: id.slice(0, dash), n };
}
