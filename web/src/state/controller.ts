// The page's actions, composed of one part per concern: the start sequence
// and session settings (`session`), the chat's turns (`turns`), the model
// services (`models`) and the settings panels (`panels`). The reducer stays
// pure; the effects are in these parts.
import type { Api, WireChunk } from "../api/generated";
import { errorText } from "./errors";
import type { PageWriter } from "./host-writer";
import { ModelServices } from "./model-services";
import { PanelActions } from "./panel-actions";
import { persistedRows, watchPersisted } from "./persist";
import { ResumeBuffer } from "./resume";
import { StartSequence } from "./start-sequence";
import type { Store } from "./store";
import { TurnActions } from "./turn-actions";

export interface ControllerDeps {
  store: Store;
  api: Api;
  now?: () => number;
  /** Saves the conversations at once. */
  saveNow?: () => void;
  /** Where settings, providers, pins and the model cache are saved; none: not saved. */
  writer?: Pick<PageWriter, "saveValue">;
  /** Resolves once the saves under way are written (a turn waits for it). */
  saved?: () => Promise<void>;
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
    if (deps.writer) watchPersisted(this.store, persistedRows(deps.writer));
    this.session = new StartSequence(this.store, this.api);
    this.turns = new TurnActions({
      store: this.store,
      api: this.api,
      now,
      saveNow: deps.saveNow ?? (() => undefined),
      download: deps.download ?? downloadFile,
      starting: () => this.session.starting,
      resume: this.resume,
      saved: deps.saved,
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
    // Chunks of a turn being taken up again wait for its replay.
    const passing = this.resume.filter(chunks);
    if (passing.length > 0) this.store.dispatchDeferred({ type: "chunks", chunks: passing, now: Date.now() });
  };

  /** The live chunks of turns whose replay is on its way. */
  private readonly resume = new ResumeBuffer();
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
