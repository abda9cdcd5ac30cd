// The start sequence and the session's settings: what the page reads from
// the backend when it opens, the connection settings and the account's
// takeover of them, the permission preset, workspace, persona and modes.
// Each action runs its backend calls and dispatches what happened.
import type { AccountSnapshot, Api, PermissionSnapshot } from "../api/generated";
import { findConversation } from "./conversation";
import { errorText } from "./errors";
import type { Store } from "./store";
import type { Settings } from "./types";

export class StartSequence {
  constructor(
    private readonly store: Store,
    private readonly api: Api,
  ) {}

  private get s() {
    return this.store.getState();
  }

  private dispatch: Store["dispatch"] = (a) => this.store.dispatch(a);

  // --- start and settings ------------------------------------------------

  /**
   * Runs the start sequence. A message sent before it has finished shows at
   * once, and its request waits for the start, so the first question typed
   * right after opening reaches a configured backend.
   */
  start(): Promise<void> {
    const starting = this.runStart()
      .catch(() => {
        // start-up goes on with what it has
      })
      .finally(() => {
        if (this.starting === starting) this.starting = null;
      });
    this.starting = starting;
    return starting;
  }

  /** The start sequence while it runs; a turn waits for it. */
  starting: Promise<void> | null = null;

  private async runStart(): Promise<void> {
    const s = this.s;
    if (!findConversation(s, s.activeId) && s.conversations.length > 0) {
      const newest = s.conversations.reduce((a, b) => (b.updatedAt > a.updatedAt ? b : a));
      this.dispatch({ type: "conv/open", id: newest.id });
    }
    await this.refreshPermissions();
    await this.reloadTools();
    await this.quiet(async () => this.dispatch({ type: "personas/set", list: await this.api.Personas() }));
    await this.quiet(async () => this.dispatch({ type: "modes/set", modes: await this.api.AgentModes() }));
    let account: AccountSnapshot | undefined;
    await this.quiet(async () => {
      account = await this.api.Account();
    });
    if (account) this.applyAccount(account);
    if (account?.loggedIn) {
      if (!this.s.connection.configured) {
        await this.quiet(async () => this.applyAccount(await this.api.Account()));
      }
      return;
    }
    const st = this.s.settings;
    if (st.baseURL && st.apiKey) await this.applySettings(st);
  }

  private async quiet(f: () => Promise<void>): Promise<void> {
    try {
      await f();
    } catch {
      // start-up goes on with what it has
    }
  }

  async refreshPermissions(): Promise<void> {
    try {
      this.dispatch({ type: "permissions/set", snapshot: await this.api.Permissions() });
    } catch {
      this.dispatch({ type: "permissions/set", snapshot: null });
    }
  }

  async reloadTools(): Promise<void> {
    await this.quiet(async () => this.dispatch({ type: "conn/tools", tools: await this.api.Tools() }));
  }

  /** Stores the settings, then applies them to the backend. */
  async saveAndApplySettings(settings: Settings): Promise<void> {
    this.dispatch({ type: "settings/set", settings });
    await this.applySettings(settings);
  }

  async applySettings(st: Settings = this.s.settings): Promise<void> {
    let result: string;
    try {
      result = await this.api.ApplySettings(
        st.baseURL,
        st.apiKey,
        st.model,
        st.contextTokens || 0,
        st.maxOutputTokens || 0,
      );
    } catch (e) {
      result = `error: ${errorText(e)}`;
    }
    this.dispatch({ type: "conn/applied", result });
    if (this.s.connection.configured) await this.reloadTools();
  }

  applyAccount(snapshot: AccountSnapshot): void {
    this.dispatch({ type: "account/applied", snapshot });
    if (snapshot.loggedIn && snapshot.configured) void this.reloadTools();
  }

  setTheme(theme: Settings["theme"]): void {
    const settings = { ...this.s.settings, theme };
    this.dispatch({ type: "settings/set", settings });
  }

  // --- permissions, workspace, persona, modes ----------------------------------

  notify(text: string, warning = false): void {
    this.dispatch({ type: "notice/set", notice: text ? { text, warning } : null });
  }

  private async withSnapshot(call: () => Promise<PermissionSnapshot>): Promise<void> {
    try {
      this.dispatch({ type: "permissions/set", snapshot: await call() });
      await this.reloadTools();
    } catch (e) {
      this.notify(errorText(e), true);
      await this.refreshPermissions();
    }
  }

  setPermission(id: string): Promise<void> {
    return this.withSnapshot(() => this.api.SetPermission(id));
  }

  /** The current preset's option: the read-only tools run without asking. */
  setReadOnlyWithoutAsking(on: boolean): Promise<void> {
    return this.withSnapshot(() => this.api.SetReadOnlyWithoutAsking(on));
  }

  pickWorkspace(): Promise<void> {
    return this.withSnapshot(() => this.api.PickWorkspace());
  }

  setWorkspace(path: string): Promise<void> {
    return this.withSnapshot(() => this.api.SetWorkspace(path));
  }

  async reveal(path: string): Promise<void> {
    try {
      await this.api.RevealInExplorer(path);
    } catch (e) {
      this.notify(errorText(e), true);
    }
  }

  async reloadPersonas(): Promise<void> {
    await this.quiet(async () => this.dispatch({ type: "personas/set", list: await this.api.Personas() }));
  }

  /** Activates a persona; returns the error text, "" on success. */
  async setPersona(id: string): Promise<string> {
    try {
      this.dispatch({ type: "personas/set", list: await this.api.SetActivePersona(id) });
      return "";
    } catch (e) {
      await this.reloadPersonas();
      return errorText(e);
    }
  }

  async toggleCollab(): Promise<void> {
    const m = this.s.modes;
    const next = { selfTest: !!m.selfTest, plan: !!m.plan, review: !!m.review, collab: !m.collab };
    this.dispatch({ type: "modes/set", modes: next });
    try {
      await this.api.SetAgentModes(next.selfTest, next.plan, next.review, next.collab);
    } catch (e) {
      this.notify(errorText(e), true);
    }
    await this.quiet(async () => this.dispatch({ type: "modes/set", modes: await this.api.AgentModes() }));
  }
}
