// What the settings dialog's panels do: each method runs the backend calls
// of one control and dispatches what happened. Failures go where the panel
// keeps them; the lists keep their previous content.
import type { AccountSnapshot, Api, MCPServerStatus, Persona, PersonaList } from "../api/generated";
import { errorText } from "./errors";
import type { BusyKey, ErrorKey } from "./panels";
import { personaToSave } from "./persona";
import { planInstall, splitCommand, type CatalogueEntry } from "./plugins";
import type { Store } from "./store";

export interface PanelDeps {
  store: Store;
  api: Api;
  applyAccount: (snapshot: AccountSnapshot) => void;
  refreshPermissions: () => Promise<void>;
  /** Reloads the tool names the window counts. */
  reloadTools: () => Promise<void>;
}

export const MODE_KEYS = ["selfTest", "plan", "review", "collab"] as const;
export type ModeKey = (typeof MODE_KEYS)[number];

export class PanelActions {
  constructor(private deps: PanelDeps) {}

  private get s() {
    return this.deps.store.getState();
  }

  private get api() {
    return this.deps.api;
  }

  private dispatch: Store["dispatch"] = (a) => this.deps.store.dispatch(a);

  private fail(key: ErrorKey, e: unknown): void {
    this.dispatch({ type: "panel/error", key, text: errorText(e) });
  }

  /** Runs a call under a busy flag; false (and the failure shown under `errors`) when it fails. */
  private async busy(key: BusyKey, errors: ErrorKey, run: () => Promise<void>): Promise<boolean> {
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

  /** The dialog opened: its error line starts empty and the account is refreshed. */
  async dialogOpened(): Promise<void> {
    this.dispatch({ type: "panel/error", key: "dialog", text: "" });
    await this.refreshAccount();
  }

  // --- general settings ---------------------------------------------------------

  async loadToolCatalogue(): Promise<void> {
    try {
      const [tools, providers] = await Promise.all([this.api.ToolCatalog(), this.api.ToolProviders()]);
      this.dispatch({ type: "catalog/set", tools, providers });
    } catch (e) {
      this.fail("dialog", e);
    }
  }

  async loadModes(): Promise<void> {
    try {
      this.dispatch({ type: "modes/set", modes: await this.api.AgentModes() });
    } catch (e) {
      this.fail("dialog", e);
    }
  }

  /** Switches one mode on screen, then sends all four; a failure reloads them. */
  async setMode(key: ModeKey, on: boolean): Promise<void> {
    const modes = { ...Object.fromEntries(MODE_KEYS.map((k) => [k, !!this.s.modes[k]])), [key]: on };
    this.dispatch({ type: "modes/set", modes });
    try {
      await this.api.SetAgentModes(modes.selfTest, modes.plan, modes.review, modes.collab);
    } catch (e) {
      this.fail("dialog", e);
      await this.loadModes();
    }
  }

  setStream(on: boolean): void {
    const settings = { ...this.s.settings, stream: on };
    this.dispatch({ type: "settings/set", settings });
  }

  async setDefaultPermission(id: string): Promise<void> {
    try {
      this.dispatch({ type: "permissions/set", snapshot: await this.api.SetDefaultPermission(id) });
    } catch (e) {
      this.fail("dialog", e);
      await this.deps.refreshPermissions();
    }
  }

  // --- account -----------------------------------------------------------------

  /** An account operation: busy, the error line cleared, the snapshot applied. */
  private account(call: () => Promise<AccountSnapshot>): Promise<boolean> {
    return this.busy("account", "dialog", async () => this.deps.applyAccount(await call()));
  }

  refreshAccount(): Promise<boolean> {
    return this.account(() => this.api.Account());
  }

  /**
   * Logs in; true on success (the password field is then cleared). The
   * welcome bonus is offered at once, without reopening the panel.
   */
  async login(username: string, password: string): Promise<boolean> {
    const user = username.trim();
    if (!user || !password) {
      this.dispatch({ type: "panel/error", key: "dialog", text: "请输入用户名和密码" });
      return false;
    }
    const ok = await this.account(() => this.api.Login(user, password));
    if (ok && this.s.account?.loggedIn) await this.loadBonus();
    return ok;
  }

  logout(): Promise<boolean> {
    return this.account(() => this.api.Logout());
  }

  selectToken(id: number): Promise<boolean> {
    const acc = this.s.account;
    if (this.s.panels.busy.account || !acc || acc.activeTokenId === id) return Promise.resolve(false);
    return this.account(() => this.api.SelectToken(id));
  }

  async switchNode(id: string): Promise<void> {
    if (this.s.account?.activeNodeId === id) return;
    if (await this.account(() => this.api.SwitchNode(id))) await this.deps.refreshPermissions();
  }

  async openConsole(): Promise<void> {
    try {
      await this.api.OpenConsole();
    } catch (e) {
      this.fail("dialog", e);
    }
  }

  // --- welcome bonus -------------------------------------------------------------

  async loadBonus(): Promise<void> {
    try {
      const r = await this.api.WelcomeBonus();
      this.deps.applyAccount(r.snapshot);
      this.dispatch({ type: "bonus/set", bonus: r.error ? null : r.bonus, error: r.error });
    } catch (e) {
      this.dispatch({ type: "bonus/set", bonus: null, error: errorText(e) });
    }
  }

  async claimBonus(): Promise<void> {
    const before = this.s.panels.bonus;
    await this.busy("bonus", "bonus", async () => {
      const r = await this.api.ClaimWelcomeBonus();
      this.deps.applyAccount(r.snapshot);
      this.dispatch({ type: "bonus/set", bonus: r.error ? before : r.bonus, error: r.error });
    });
  }

  // --- top-up ------------------------------------------------------------------------

  async openTopUp(): Promise<void> {
    this.dispatch({ type: "topup/open" });
    try {
      this.dispatch({ type: "topup/config", config: await this.api.TopUpConfig() });
    } catch (e) {
      this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  async startTopUp(amount: number, method: string): Promise<void> {
    this.dispatch({ type: "topup/creating" });
    try {
      this.dispatch({ type: "topup/ordered", order: await this.api.StartTopUp(amount, method) });
    } catch (e) {
      this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  /** One check of the current order: a poll ignores failures, "我已完成支付" shows them. */
  async checkTopUp(manual: boolean): Promise<void> {
    const order = this.s.panels.topUp.order;
    if (!order) return;
    if (manual) this.dispatch({ type: "topup/checking", on: true });
    try {
      this.dispatch({ type: "topup/checked", order: await this.api.CheckTopUp(order.trade_no), manual });
    } catch (e) {
      if (manual) this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  closeTopUp(): void {
    this.dispatch({ type: "topup/close" });
  }

  /** "完成": the account is refreshed and the dialog closes. */
  async finishTopUp(): Promise<void> {
    this.closeTopUp();
    await this.refreshAccount();
  }

  // --- personas --------------------------------------------------------------------

  private persona(call: () => Promise<PersonaList>): Promise<boolean> {
    return this.busy("persona", "persona", async () => {
      this.dispatch({ type: "personas/set", list: await call() });
    });
  }

  async loadPersonas(): Promise<void> {
    try {
      this.dispatch({ type: "personas/set", list: await this.api.Personas() });
    } catch (e) {
      this.fail("persona", e);
    }
  }

  activatePersona(id: string): Promise<boolean> {
    if (this.s.personas?.activeId === id) return Promise.resolve(true);
    return this.persona(() => this.api.SetActivePersona(id));
  }

  deletePersona(id: string): Promise<boolean> {
    return this.persona(() => this.api.DeletePersona(id));
  }

  /** Saves a persona; "" on success, else the failure's text for the editor. */
  async savePersona(p: Persona): Promise<string> {
    this.dispatch({ type: "panel/busy", key: "persona", on: true });
    try {
      this.dispatch({ type: "personas/set", list: await this.api.SavePersona(personaToSave(p)) });
      return "";
    } catch (e) {
      return errorText(e);
    } finally {
      this.dispatch({ type: "panel/busy", key: "persona", on: false });
    }
  }

  // --- memory and skills ---------------------------------------------------------------

  async loadMemoryAndSkills(): Promise<void> {
    const memories = this.api.Memories().then(
      (list) => this.dispatch({ type: "memories/set", list }),
      (e) => this.fail("memory", e),
    );
    const skills = this.api.Skills().then(
      (list) => this.dispatch({ type: "skills/set", list }),
      (e) => this.fail("skill", e),
    );
    await Promise.all([memories, skills]);
  }

  /** Adds a note; true on success (the field is then cleared). */
  addMemory(kind: "user" | "project", text: string): Promise<boolean> {
    const t = text.trim();
    if (!t) return Promise.resolve(false);
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.AddMemory(kind, t) });
    });
  }

  forgetMemory(id: string): Promise<boolean> {
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.ForgetMemory(id) });
    });
  }

  clearMemories(): Promise<boolean> {
    return this.busy("memory", "memory", async () => {
      this.dispatch({ type: "memories/set", list: await this.api.ClearMemories() });
    });
  }

  /** Installs a skill; true on success (the field is then cleared). */
  async installSkill(source: string): Promise<boolean> {
    const src = source.trim();
    if (!src) return false;
    this.dispatch({ type: "skills/progress", text: "正在下载…" });
    try {
      return await this.busy("skill", "skill", async () => {
        this.dispatch({ type: "skills/set", list: await this.api.InstallSkill(src) });
      });
    } finally {
      this.dispatch({ type: "skills/progress", text: "" });
    }
  }

  removeSkill(name: string): Promise<boolean> {
    return this.busy("skill", "skill", async () => {
      this.dispatch({ type: "skills/set", list: await this.api.RemoveSkill(name) });
    });
  }

  async revealSkills(): Promise<void> {
    try {
      await this.api.RevealSkills();
    } catch (e) {
      this.fail("skill", e);
    }
  }

  // --- plugins -------------------------------------------------------------------------

  async loadPlugins(): Promise<void> {
    const servers = this.api.MCPServers().then(
      (list) => this.dispatch({ type: "servers/set", list }),
      (e) => this.fail("plugin", e),
    );
    const runtimes = this.api.PluginRuntimes().then(
      (map) => this.dispatch({ type: "runtimes/set", runtimes: map }),
      (e) => this.fail("plugin", e),
    );
    await Promise.all([servers, runtimes, this.loadToolCatalogue()]);
  }

  /** A plugin operation: busy, the result line cleared; on success the tool catalogue (and the tool count) reload. */
  private async plugin(call: () => Promise<MCPServerStatus[]>): Promise<boolean> {
    const ok = await this.busy("plugin", "plugin", async () => {
      this.dispatch({ type: "servers/set", list: await call() });
    });
    if (ok) await Promise.all([this.loadToolCatalogue(), this.deps.reloadTools()]);
    return ok;
  }

  installEntry(entry: CatalogueEntry): Promise<boolean> {
    const plan = planInstall(entry, this.s.permissions?.workspace ?? "", this.s.panels.runtimes);
    if ("error" in plan) {
      this.dispatch({ type: "panel/error", key: "plugin", text: plan.error });
      return Promise.resolve(false);
    }
    return this.plugin(() => this.api.AddMCPServer(plan.name, plan.command, plan.args));
  }

  /** Adds a server by hand; true on success (the fields are then cleared). */
  addServer(name: string, line: string): Promise<boolean> {
    const { command, args } = splitCommand(line);
    if (!name.trim() || !command) return Promise.resolve(false);
    return this.plugin(() => this.api.AddMCPServer(name.trim(), command, args));
  }

  setServerEnabled(name: string, on: boolean): Promise<boolean> {
    return this.plugin(() => this.api.SetMCPServerEnabled(name, on));
  }

  removeServer(name: string): Promise<boolean> {
    return this.plugin(() => this.api.RemoveMCPServer(name));
  }

  reconnectServers(): Promise<boolean> {
    return this.plugin(() => this.api.ReconnectMCPServers());
  }
}
