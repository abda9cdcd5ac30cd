// What the page keeps besides the conversations (saver.ts schedules those):
// one row per stored value, saved through the page's writer whenever the
// store's value changes. No action and no effect writes storage itself.
import type { PageWriter } from "./host-writer";
import { ACCOUNT_PROVIDER_ID, KEYS } from "./storage";
import type { Store } from "./store";
import type { AppState, ModelProvider } from "./types";

export interface PersistRow<T> {
  select: (s: AppState) => T;
  save: (value: T) => void;
}

const row = <T>(select: (s: AppState) => T, save: (value: T) => void): PersistRow<unknown> =>
  ({ select, save }) as PersistRow<unknown>;

/** The stored values and the keys they are saved under. */
export function persistedRows(writer: Pick<PageWriter, "saveValue">): readonly PersistRow<unknown>[] {
  const to = (key: string) => (value: unknown) => writer.saveValue(key, value);
  return [
    row((s) => s.settings, to(KEYS.settings)),
    // The account's row comes from the account, not from storage.
    row(
      (s) => s.providers,
      (list: ModelProvider[]) =>
        writer.saveValue(
          KEYS.providers,
          list.filter((p) => p.id !== ACCOUNT_PROVIDER_ID),
        ),
    ),
    row((s) => s.activeProviderId, to(KEYS.activeProvider)),
    row((s) => s.modelCache, to(KEYS.models)),
    row((s) => s.pins, to(KEYS.pins)),
  ];
}

/** Saves each row's value when it changes (by identity); returns the unsubscribe. */
export function watchPersisted(store: Store, rows: readonly PersistRow<unknown>[]): () => void {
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
