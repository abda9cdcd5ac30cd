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
