// The page's actions, composed of one part per concern: the start sequence
// and session settings (`session`), the chat's turns (`turns`), the model
// services (`models`) and the settings panels (`panels`). The reducer stays
// pure; the effects are in these parts.
import type { Api, WireChunk } from "../api/generated";
import { errorText } from "./errors";
import { ModelServices } from "./model-services";
import { PanelActions } from "./panel-actions";
import { watchPersisted } from "./persist";
import { StartSequence } from "./start-sequence";
import type { Store } from "./store";
import { TurnActions } from "./turn-actions";

export interface ControllerDeps {
  store: Store;
  api: Api;
  now?: () => number;
  /** Saves the conversations at once. */
  saveNow?: () => void;
  /** Offers a file for download. */
  download?: (name: string, type: string, text: string) => void;
}

export { errorText };

export class Controller {
  readonly store: Store;
  readonly api: Api;
  /** Start-up, connection settings, account takeover, permissions, persona, modes. */
  readonly session: StartSequence;
  /** Sending, turns, the queue, messages, compaction, conversations, gates. */
  readonly turns: TurnActions;
  /** The model services: providers, model lists, pins. */
  readonly models: ModelServices;
  /** The settings dialog's panels. */
  readonly panels: PanelActions;

  constructor(deps: ControllerDeps) {
    this.store = deps.store;
    this.api = deps.api;
    const now = deps.now ?? Date.now;
    // Settings, providers, pins and the model cache are saved as they change.
    watchPersisted(this.store);
    this.session = new StartSequence(this.store, this.api);
    this.turns = new TurnActions({
      store: this.store,
      api: this.api,
      now,
      saveNow: deps.saveNow ?? (() => undefined),
      download: deps.download ?? downloadFile,
      starting: () => this.session.starting,
      applyModel: (m) => this.models.choose(m.providerId, m.model),
    });
    this.models = new ModelServices({
      store: this.store,
      api: this.api,
      now,
      saveAndApply: (st) => this.session.saveAndApplySettings(st),
    });
    this.panels = new PanelActions({
      store: this.store,
      api: this.api,
      applyAccount: (snap) => this.session.applyAccount(snap),
      refreshPermissions: () => this.session.refreshPermissions(),
      reloadTools: () => this.session.reloadTools(),
    });
  }

  // --- the event stream --------------------------------------------------

  /**
   * Every `agent:stream` batch goes through here. Both hosts hand a call's
   * result on only after the events emitted before it (the window flushes
   * them before it replies; the browser transport waits for the event its
   * reply names), so a turn's final chunk is in the state when its call
   * returns.
   */
  onChunks = (chunks: WireChunk[]): void => {
    this.store.dispatchDeferred({ type: "chunks", chunks });
  };
}

function downloadFile(name: string, type: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
