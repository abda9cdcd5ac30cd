// Builds the store from the records the backend keeps and the controller
// around a bridge; saves go back through the same bridge.
import { markPageLeaving, type Bridge } from "../api/bridge";
import { Controller } from "../state/controller";
import { HostWriter, SAVE_FAILED } from "../state/host-writer";
import { loadPage, type LoadedPage } from "../state/page-store";
import { initialState } from "../state/reducer";
import { watchSaves } from "../state/saver";
import { KEYS } from "../state/storage";
import { createStore } from "../state/store";

export async function boot(bridge: Bridge, loading?: Promise<LoadedPage>): Promise<Controller> {
  const { state, problem } = await (loading ?? loadPage(bridge.api));
  const store = createStore(initialState(state));
  const notify = (text: string) =>
    store.dispatch({ type: "notice/set", notice: text ? { text, warning: true } : null });
  if (problem) notify(problem);
  const writer = new HostWriter(
    {
      api: bridge.api,
      onFailure: notify,
      onRecovered: () => {
        if (store.getState().notice?.text.startsWith(SAVE_FAILED)) notify("");
      },
    },
    state.conversations,
  );
  const saver = watchSaves(
    store,
    (list) => writer.saveConversations(list),
    (id) => writer.saveValue(KEYS.active, id),
  );
  const ctl = new Controller({ store, api: bridge.api, writer, saveNow: saver.saveNow, saved: () => writer.settled() });
  // A reload or a closed window within the save delay keeps the last change.
  window.addEventListener("pagehide", () => {
    markPageLeaving();
    ctl.turns.leaving();
    saver.flushPending();
    writer.leave();
  });
  return ctl;
}
