// Saving the page's records through the backend, which keeps them in the
// configuration folder (a value per key, a file per conversation). Writes
// go out one call at a time, the newest state of each record winning over
// what waited; a conversation is sent only when it changed since it was
// last saved (by identity: the store never changes a record in place).
//
// A failed save is never dropped: the notice says "保存失败：" and why, and
// the newest state is sent again after a growing pause (1 s, 2 s, 4 s …
// 30 s at most); the notice goes away with the first save that succeeds.
import type { Api } from "../api/generated";
import { errorText } from "./errors";
import { SAVE_LIMITS, trimConversation } from "./storage";
import type { Conversation } from "./types";

export interface PageWriter {
  saveValue(key: string, value: unknown): void;
  /** The whole list, in the page's order; only what changed is written. */
  saveConversations(list: Conversation[]): void;
}

export const SAVE_FAILED = "保存失败：";
export const RETRY_MS = [1000, 2000, 4000, 8000, 16000, 30000] as const;

export interface HostWriterDeps {
  api: Pick<Api, "SavePageValue" | "SaveConversations" | "DeleteConversations">;
  /** A save failed: the text to show ("保存失败：" and the reason). */
  onFailure(text: string): void;
  /** A save succeeded after failures. */
  onRecovered(): void;
  setTimer?: (run: () => void, ms: number) => unknown;
}

export class HostWriter implements PageWriter {
  private values = new Map<string, unknown>();
  private conversations: Conversation[] | null = null;
  /** What each stored conversation file holds, as the record it was made from. */
  private saved = new Map<string, Conversation>();
  private running = false;
  private waiting = false;
  private failures = 0;
  private idle: (() => void)[] = [];

  /** `stored`: the conversations as loaded, whose files exist already. */
  constructor(
    private readonly deps: HostWriterDeps,
    stored: Conversation[] = [],
  ) {
    for (const c of stored) this.saved.set(c.id, c);
  }

  saveValue(key: string, value: unknown): void {
    this.values.set(key, value);
    this.kick();
  }

  saveConversations(list: Conversation[]): void {
    this.conversations = list;
    this.kick();
  }

  /**
   * The page is going away and no reply will be read: everything waiting
   * goes out at once instead of one call after another's reply.
   */
  leave(): void {
    for (const [key, value] of this.values) void this.deps.api.SavePageValue(key, value).catch(() => undefined);
    this.values.clear();
    if (this.conversations) void this.writeConversations();
  }

  /** Resolves once nothing waits to be written (or a retry is scheduled). */
  settled(): Promise<void> {
    if (!this.running && (this.waiting || !this.pending())) return Promise.resolve();
    return new Promise((r) => this.idle.push(r));
  }

  get failing(): boolean {
    return this.failures > 0;
  }

  private pending(): boolean {
    return this.values.size > 0 || this.conversations !== null;
  }

  private kick(): void {
    if (this.running || this.waiting) return;
    void this.run();
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      while (this.pending()) {
        if (!(await this.writeValues()) || !(await this.writeConversations())) {
          this.retryLater();
          return;
        }
      }
      if (this.failures > 0) {
        this.failures = 0;
        this.deps.onRecovered();
      }
    } finally {
      this.running = false;
      if (this.waiting || !this.pending()) for (const r of this.idle.splice(0)) r();
    }
  }

  private retryLater(): void {
    const ms = RETRY_MS[Math.min(this.failures - 1, RETRY_MS.length - 1)];
    this.waiting = true;
    (this.deps.setTimer ?? setTimeout)(() => {
      this.waiting = false;
      this.kick();
    }, ms);
  }

  private fail(e: unknown): false {
    this.failures++;
    this.deps.onFailure(SAVE_FAILED + errorText(e));
    return false;
  }

  private async writeValues(): Promise<boolean> {
    const batch = [...this.values];
    this.values.clear();
    for (let i = 0; i < batch.length; i++) {
      const [key, value] = batch[i];
      try {
        await this.deps.api.SavePageValue(key, value);
      } catch (e) {
        // What was not written waits again, unless a newer value came.
        for (const [k, v] of batch.slice(i)) if (!this.values.has(k)) this.values.set(k, v);
        return this.fail(e);
      }
    }
    return true;
  }

  private async writeConversations(): Promise<boolean> {
    const list = this.conversations;
    if (!list) return true;
    this.conversations = null;
    const kept = list.slice(0, SAVE_LIMITS.conversations);
    const changed = kept.filter((c) => this.saved.get(c.id) !== c);
    const keptIds = new Set(kept.map((c) => c.id));
    // Deleted ones, and those past the number kept.
    const removed = [...this.saved.keys()].filter((id) => !keptIds.has(id));
    try {
      await this.deps.api.SaveConversations(
        kept.map((c) => c.id),
        changed.map(trimConversation),
      );
      for (const c of changed) this.saved.set(c.id, c);
      if (removed.length > 0) {
        await this.deps.api.DeleteConversations(removed);
        for (const id of removed) this.saved.delete(id);
      }
      return true;
    } catch (e) {
      // The backend wrote what it could; the next attempt sends the
      // newest list again, and rewriting a saved one does no harm.
      if (!this.conversations) this.conversations = list;
      return this.fail(e);
    }
  }
}
