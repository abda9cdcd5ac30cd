// The scripted backend's account, top-up, persona, memory, skill and plugin
// operations, so that every settings panel can be looked at; each part
// reads its own query flags.
import type { PermissionSnapshot } from "../api/generated";
import { accountHandlers } from "./mock-account";
import { libraryHandlers } from "./mock-library";
import { pluginHandlers } from "./mock-plugins";
import type { Handlers } from "./mock-util";

export interface PanelMockDeps {
  params: URLSearchParams;
  configured: () => boolean;
  permissions: () => PermissionSnapshot;
  setPermissions: (p: PermissionSnapshot) => void;
}

export function panelHandlers({ params, configured, permissions, setPermissions }: PanelMockDeps): Handlers {
  const account = accountHandlers(params, configured);
  const agentReady = () => configured() || account.loggedIn();
  return {
    ...account.handlers,
    ...libraryHandlers(params, agentReady),
    ...pluginHandlers(params, agentReady),
    SetDefaultPermission: (id: string) => {
      const snap = permissions();
      const p = snap.presets.find((x) => x.id === id);
      if (!p) throw new Error(`未知的权限预设 "${id}"`);
      if (p.sessionOnly) throw new Error(`${p.name} 只能用于当前会话`);
      setPermissions({ ...snap, default: id });
      return permissions();
    },
  };
}
