// The plugin page: MCP servers from the catalogue or by hand, and the
// runtimes they need.
import type { MCPServerStatus } from "../api/generated";
import { PanelPart, type PanelDeps } from "./panel-base";
import type { GeneralActions } from "./panel-general";
import { planInstall, splitCommand, type CatalogueEntry } from "./plugins";

export class PluginActions extends PanelPart {
  /** `general` reloads the tool catalogue after a change. */
  constructor(
    deps: PanelDeps,
    private general: GeneralActions,
  ) {
    super(deps);
  }

  async loadPlugins(): Promise<void> {
    const servers = this.api.MCPServers().then(
      (list) => this.dispatch({ type: "servers/set", list }),
      (e) => this.fail("plugin", e),
    );
    const runtimes = this.api.PluginRuntimes().then(
      (map) => this.dispatch({ type: "runtimes/set", runtimes: map }),
      (e) => this.fail("plugin", e),
    );
    await Promise.all([servers, runtimes, this.general.loadToolCatalogue()]);
  }

  /** A plugin operation: busy, the result line cleared; on success the tool catalogue (and the tool count) reload. */
  private async plugin(call: () => Promise<MCPServerStatus[]>): Promise<boolean> {
    const ok = await this.busy("plugin", "plugin", async () => {
      this.dispatch({ type: "servers/set", list: await call() });
    });
    if (ok) await Promise.all([this.general.loadToolCatalogue(), this.deps.reloadTools()]);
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
