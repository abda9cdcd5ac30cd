// Saving conversations: 400 ms after the last change and never while a
// stream is active; the open conversation's id on every change.
import { anyStreamActive } from "./conversation";
import type { Store } from "./store";
import type { Conversation } from "./types";

export const SAVE_DELAY_MS = 400;

export interface Saver {
  /** Saves now (create, rename, delete, clear). */
  saveNow(): void;
  /** Saves a change still waiting for its delay (the page is going away). */
  flushPending(): void;
  stop(): void;
}

export function watchSaves(store: Store, save: (c: Conversation[]) => void, saveActive: (id: string) => void): Saver {
  let last = store.getState().conversations;
  let lastActive = store.getState().activeId;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const flush = () => {
    timer = undefined;
    const s = store.getState();
    if (anyStreamActive(s)) return;
    save(s.conversations);
  };

  const unsubscribe = store.subscribe(() => {
    const s = store.getState();
    if (s.activeId !== lastActive) {
      lastActive = s.activeId;
      saveActive(s.activeId);
    }
    if (s.conversations === last) return;
    last = s.conversations;
    if (anyStreamActive(s)) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(flush, SAVE_DELAY_MS);
  });

  return {
    saveNow() {
      if (timer) clearTimeout(timer);
      timer = undefined;
      save(store.getState().conversations);
    },
    flushPending() {
      if (!timer) return;
      clearTimeout(timer);
      flush();
    },
    stop() {
      if (timer) clearTimeout(timer);
      unsubscribe();
    },
  };
}
