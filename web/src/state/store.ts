// A small external store around the reducer. State changes at once; views
// are told at once for user actions, and at most once per animation frame
// for stream chunks, so a fast stream costs one render per frame.
import { useSyncExternalStore } from "react";
import { reducer, type Action } from "./reducer";
import type { AppState } from "./types";

export interface Store {
  getState(): AppState;
  dispatch(action: Action): void;
  /** Applies the action now and tells the views on the next frame. */
  dispatchDeferred(action: Action): void;
  subscribe(listener: () => void): () => void;
}

type Scheduler = (run: () => void) => void;

const nextFrame: Scheduler = (run) => {
  if (typeof requestAnimationFrame === "function" && typeof document !== "undefined" && !document.hidden) {
    requestAnimationFrame(run);
  } else {
    setTimeout(run, 16);
  }
};

export function createStore(initial: AppState, schedule: Scheduler = nextFrame): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  let frameQueued = false;

  const notify = () => {
    frameQueued = false;
    for (const l of [...listeners]) l();
  };

  return {
    getState: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      notify();
    },
    dispatchDeferred(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      if (!frameQueued) {
        frameQueued = true;
        schedule(notify);
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useStoreValue<T>(store: Store, select: (s: AppState) => T): T {
  return useSyncExternalStore(
    store.subscribe,
    () => select(store.getState()),
    () => select(store.getState()),
  );
}
