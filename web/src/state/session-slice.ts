// The session slice: connection settings and status, the account, the
// permission snapshot, personas, modes and the composer's notice.
import type { AccountSnapshot, PermissionSnapshot, PersonaList } from "../api/generated";
import { outcomeOf } from "../api/outcome";
import { ACCOUNT_PROVIDER_ID } from "./defaults";
import { relayChatURL, withRelayURL } from "./providers";
import type { AppState, Connection, Notice, Settings } from "./types";

export type SessionAction =
  | { type: "settings/set"; settings: Settings }
  | { type: "conn/applied"; result: string }
  | { type: "conn/tools"; tools: string[] }
  /** A turn's request failed ("" once one succeeds again). */
  | { type: "conn/requestFailed"; error: string }
  | { type: "account/applied"; snapshot: AccountSnapshot }
  /** `AccountModels` replaced the snapshot's model list. */
  | { type: "account/models"; models: string[] }
  | { type: "permissions/set"; snapshot: PermissionSnapshot | null }
  | { type: "personas/set"; list: PersonaList }
  | { type: "modes/set"; modes: Record<string, boolean> }
  | { type: "notice/set"; notice: Notice | null };

export function sessionReducer(s: AppState, a: SessionAction): AppState {
  switch (a.type) {
    case "settings/set":
      return { ...s, settings: a.settings };
    case "conn/applied": {
      const configured = outcomeOf(a.result).kind !== "error";
      const connection: Connection = {
        configured,
        status: a.result,
        tools: configured ? s.connection.tools : [],
      };
      return { ...s, connection };
    }
    case "conn/tools":
      return { ...s, connection: { ...s.connection, tools: a.tools } };
    case "conn/requestFailed":
      if ((s.connection.failed ?? "") === a.error) return s;
      return { ...s, connection: { ...s.connection, failed: a.error || undefined } };
    case "account/applied": {
      const snap = a.snapshot;
      let state: AppState = {
        ...s,
        account: snap,
        providers: withRelayURL(s.providers, relayChatURL(snap)),
        // The welcome bonus belongs to the login.
        panels: snap.loggedIn || !s.panels.bonus ? s.panels : { ...s.panels, bonus: null },
      };
      let status = snap.status || "";
      if (snap.loggedIn) {
        // The account takes over the settings when the login, its key or its
        // node changed (the backend then configured itself with them); a
        // plain refresh keeps the provider and the model the user chose.
        const prev = s.account;
        const takeover =
          !prev?.loggedIn || prev.activeTokenId !== snap.activeTokenId || prev.chatBaseURL !== snap.chatBaseURL;
        if (takeover) {
          const settings: Settings = { ...state.settings, baseURL: snap.chatBaseURL, apiKey: "" };
          if (snap.models.length > 0) settings.model = snap.models[0];
          state = { ...state, settings, activeProviderId: ACCOUNT_PROVIDER_ID };
        }
        if (!status && state.activeProviderId === ACCOUNT_PROVIDER_ID) {
          status = snap.activeTokenId ? `已通过账号密钥连接（${snap.chatBaseURL}）` : `已连接（${snap.chatBaseURL}）`;
        }
        state = {
          ...state,
          connection: { ...state.connection, configured: snap.configured, status: status || state.connection.status },
        };
      } else if (status) {
        state = { ...state, connection: { ...state.connection, status } };
      }
      return state;
    }
    case "account/models":
      return s.account ? { ...s, account: { ...s.account, models: a.models } } : s;
    case "permissions/set": {
      // A new preset forgets what was allowed for the conversations (the backend does the same).
      const changed = a.snapshot?.current.id !== s.permissions?.current.id;
      return { ...s, permissions: a.snapshot, convRules: changed && s.permissions ? {} : s.convRules };
    }
    case "personas/set":
      return { ...s, personas: a.list };
    case "modes/set":
      return { ...s, modes: a.modes };
    case "notice/set":
      return { ...s, notice: a.notice };
  }
}
