// Taking up a turn that a reload cut off: while its replay is on its way,
// the live chunks of its stream wait here; once the replay is applied, the
// ones it did not hold (a higher `seq`) follow it, and the rest are
// dropped as the copies they are.
import type { WireChunk } from "../api/generated";

export class ResumeBuffer {
  private held = new Map<string, WireChunk[]>();

  /** Holds the live chunks of `streamId` from now on. */
  hold(streamId: string): void {
    this.held.set(streamId, []);
  }

  /** The chunks that go on now; those of held streams are kept. */
  filter(chunks: WireChunk[]): WireChunk[] {
    if (this.held.size === 0) return chunks;
    const out: WireChunk[] = [];
    for (const c of chunks) {
      const h = this.held.get(c.id);
      if (h) h.push(c);
      else out.push(c);
    }
    return out;
  }

  /** Ends holding `streamId`: the held chunks newer than the replay's `last`. */
  release(streamId: string, last: number): WireChunk[] {
    const h = this.held.get(streamId) ?? [];
    this.held.delete(streamId);
    return h.filter((c) => c.seq === undefined || c.seq > last);
  }
}
