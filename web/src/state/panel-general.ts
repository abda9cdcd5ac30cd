// The general settings page: agent modes, streaming, the default
// permission preset and the tool catalogue.
import { PanelPart } from "./panel-base";

export const MODE_KEYS = ["selfTest", "plan", "review", "collab"] as const;
export type ModeKey = (typeof MODE_KEYS)[number];

export class GeneralActions extends PanelPart {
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
}
