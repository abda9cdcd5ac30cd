// What the settings dialog's panels do, one part per page; each method
// runs the backend calls of one control and dispatches what happened.
import { AccountActions } from "./panel-account";
import type { PanelDeps } from "./panel-base";
import { GeneralActions } from "./panel-general";
import { LibraryActions } from "./panel-library";
import { PersonaActions } from "./panel-personas";
import { PluginActions } from "./panel-plugins";

export type { PanelDeps } from "./panel-base";

export class PanelActions {
  readonly general: GeneralActions;
  readonly account: AccountActions;
  readonly personas: PersonaActions;
  /** Memory and skills. */
  readonly library: LibraryActions;
  readonly plugins: PluginActions;

  constructor(private deps: PanelDeps) {
    this.general = new GeneralActions(deps);
    this.account = new AccountActions(deps);
    this.personas = new PersonaActions(deps);
    this.library = new LibraryActions(deps);
    this.plugins = new PluginActions(deps, this.general);
  }

  /** The dialog opened: its error line starts empty and the account is refreshed. */
  async dialogOpened(): Promise<void> {
    this.deps.store.dispatch({ type: "panel/error", key: "dialog", text: "" });
    await this.account.refreshAccount();
  }
}
