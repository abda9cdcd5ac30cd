// What the settings dialog's panels share: the store and the bridge, and
// the two ways a panel runs a call (a failure shown where the panel keeps
// it; a call under a busy flag). Failures go where the panel keeps them;
// the lists keep their previous content.
import type { AccountSnapshot, Api } from "../api/generated";
import { errorText } from "./errors";
import type { BusyKey, ErrorKey } from "./panels";
import type { Store } from "./store";

export interface PanelDeps {
  store: Store;
  api: Api;
  applyAccount: (snapshot: AccountSnapshot) => void;
  refreshPermissions: () => Promise<void>;
  /** Reloads the tool names the window counts. */
  reloadTools: () => Promise<void>;
}

/** One panel's actions: each method runs the backend calls of one control and dispatches what happened. */
export class PanelPart {
  constructor(protected deps: PanelDeps) {}

  protected get s() {
    return this.deps.store.getState();
  }

  protected get api() {
    return this.deps.api;
  }

  protected dispatch: Store["dispatch"] = (a) => this.deps.store.dispatch(a);

  protected fail(key: ErrorKey, e: unknown): void {
    this.dispatch({ type: "panel/error", key, text: errorText(e) });
  }

  /** Runs a call under a busy flag; false (and the failure shown under `errors`) when it fails. */
  protected async busy(key: BusyKey, errors: ErrorKey, run: () => Promise<void>): Promise<boolean> {
    this.dispatch({ type: "panel/busy", key, on: true });
    this.dispatch({ type: "panel/error", key: errors, text: "" });
    try {
      await run();
      return true;
    } catch (e) {
      this.fail(errors, e);
      return false;
    } finally {
      this.dispatch({ type: "panel/busy", key, on: false });
    }
  }
}
