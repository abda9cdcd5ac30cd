// What the page keeps in local storage besides the conversations (saver.ts
// schedules those): one row per stored value, saved whenever the store's
// value changes. No action and no effect writes storage itself.
import { KEYS, saveProviders, saveSettings, writeJSON, writeText } from "./storage";
import type { Store } from "./store";
import type { AppState } from "./types";

export interface PersistRow<T> {
  select: (s: AppState) => T;
  save: (value: T) => void;
}

const row = <T>(select: (s: AppState) => T, save: (value: T) => void): PersistRow<unknown> =>
  ({ select, save }) as PersistRow<unknown>;

export const persistedRows: readonly PersistRow<unknown>[] = [
  row((s) => s.settings, saveSettings),
  row((s) => s.providers, saveProviders),
  row(
    (s) => s.activeProviderId,
    (id) => writeText(KEYS.activeProvider, id),
  ),
  row(
    (s) => s.modelCache,
    (cache) => writeJSON(KEYS.models, cache),
  ),
  row(
    (s) => s.pins,
    (pins) => writeJSON(KEYS.pins, pins),
  ),
];

/** Saves each row's value when it changes (by identity); returns the unsubscribe. */
export function watchPersisted(store: Store, rows: readonly PersistRow<unknown>[] = persistedRows): () => void {
  const last = rows.map((r) => r.select(store.getState()));
  return store.subscribe(() => {
    const s = store.getState();
    rows.forEach((r, i) => {
      const value = r.select(s);
      if (value === last[i]) return;
      last[i] = value;
      r.save(value);
    });
  });
}
