// Builds the store from local storage and the controller around a bridge.
import type { Bridge } from "../api/bridge";
import { Controller } from "../state/controller";
import { initialState } from "../state/reducer";
import { watchSaves } from "../state/saver";
import {
  KEYS,
  loadActiveId,
  loadConversations,
  loadModelCache,
  loadPins,
  loadProviders,
  loadSettings,
  readText,
} from "../state/storage";
import { createStore } from "../state/store";

export function boot(bridge: Bridge): Controller {
  const providers = loadProviders();
  const store = createStore(
    initialState({
      settings: loadSettings(),
      conversations: loadConversations(),
      activeId: loadActiveId(),
      providers,
      activeProviderId: readText(KEYS.activeProvider) ?? providers[0]?.id ?? "",
      modelCache: loadModelCache(),
      pins: loadPins(),
    }),
  );
  const saver = watchSaves(store);
  // A reload or a closed window within the save delay keeps the last change.
  window.addEventListener("pagehide", () => saver.flushPending());
  return new Controller({ store, api: bridge.api, saveNow: saver.saveNow });
}
