// The state of the settings dialog's panels and its pure reducer: busy
// flags, the error lines, the lists each panel shows, the welcome bonus and
// the top-up dialog from opening to closing.
import type {
  MCPServerStatus,
  MemoryEntry,
  SkillEntry,
  ToolInfo,
  TopUpConfig,
  TopUpOrder,
  WelcomeBonus,
} from "../api/generated";
import { framablePayURL, pollOutcome } from "./account-view";

export interface TopUpState {
  open: boolean;
  config: TopUpConfig | null;
  order: TopUpOrder | null;
  paid: boolean;
  /** The address shown in the payment frame; "" when none is shown. */
  payUrl: string;
  /** Bumped by "重新载入支付页" so that the frame loads the address again. */
  payLoads: number;
  error: string;
  creating: boolean;
  checking: boolean;
  polling: boolean;
}

export type BusyKey = "account" | "bonus" | "persona" | "memory" | "skill" | "plugin";
/** "dialog" is the dialog's one error line; a plugin failure shows there too. */
export type ErrorKey = "dialog" | "bonus" | "persona" | "memory" | "skill" | "plugin";

export interface PanelState {
  busy: Record<BusyKey, boolean>;
  errors: Record<ErrorKey, string>;
  bonus: WelcomeBonus | null;
  topUp: TopUpState;
  memories: MemoryEntry[];
  skills: SkillEntry[];
  skillProgress: string;
  servers: MCPServerStatus[];
  runtimes: Record<string, string>;
  catalog: ToolInfo[];
  toolProviders: string[];
}

export const closedTopUp: TopUpState = {
  open: false,
  config: null,
  order: null,
  paid: false,
  payUrl: "",
  payLoads: 0,
  error: "",
  creating: false,
  checking: false,
  polling: false,
};

export function initialPanels(): PanelState {
  return {
    busy: { account: false, bonus: false, persona: false, memory: false, skill: false, plugin: false },
    errors: { dialog: "", bonus: "", persona: "", memory: "", skill: "", plugin: "" },
    bonus: null,
    topUp: closedTopUp,
    memories: [],
    skills: [],
    skillProgress: "",
    servers: [],
    runtimes: {},
    catalog: [],
    toolProviders: [],
  };
}

export type PanelAction =
  | { type: "panel/busy"; key: BusyKey; on: boolean }
  | { type: "panel/error"; key: ErrorKey; text: string }
  | { type: "bonus/set"; bonus: WelcomeBonus | null; error: string }
  | { type: "memories/set"; list: MemoryEntry[] }
  | { type: "skills/set"; list: SkillEntry[] }
  | { type: "skills/progress"; text: string }
  | { type: "servers/set"; list: MCPServerStatus[] }
  | { type: "runtimes/set"; runtimes: Record<string, string> }
  | { type: "catalog/set"; tools: ToolInfo[]; providers: string[] }
  | { type: "topup/open" }
  | { type: "topup/config"; config: TopUpConfig }
  | { type: "topup/creating" }
  | { type: "topup/ordered"; order: TopUpOrder }
  | { type: "topup/failed"; error: string }
  | { type: "topup/checking"; on: boolean }
  /** The answer of a poll, or of "我已完成支付" (`manual`). */
  | { type: "topup/checked"; order: TopUpOrder; manual: boolean }
  | { type: "topup/pollEnded" }
  | { type: "topup/reload" }
  | { type: "topup/close" };

export const NOT_PAID_YET = "尚未收到支付结果，请稍候或确认支付是否完成";

function topUp(t: TopUpState, a: PanelAction): TopUpState {
  switch (a.type) {
    case "topup/open":
      return { ...closedTopUp, open: true };
    case "topup/config":
      return { ...t, config: a.config, error: a.config.error };
    case "topup/creating":
      return { ...t, creating: true, error: "" };
    case "topup/ordered":
      return {
        ...t,
        creating: false,
        order: a.order,
        paid: false,
        payUrl: framablePayURL(a.order.pay_url),
        polling: true,
        error: "",
      };
    case "topup/failed":
      return { ...t, creating: false, checking: false, error: a.error };
    case "topup/checking":
      return { ...t, checking: a.on };
    case "topup/checked": {
      // An answer for an order the dialog no longer shows changes nothing.
      if (!t.order || a.order.trade_no !== t.order.trade_no || t.paid) return { ...t, checking: false };
      const out = pollOutcome(a.order);
      if (out.stop && out.paid) return { ...t, checking: false, paid: true, payUrl: "", polling: false, error: "" };
      if (out.stop) return { ...t, checking: false, polling: false, error: out.error };
      return a.manual ? { ...t, checking: false, error: NOT_PAID_YET } : t;
    }
    case "topup/pollEnded":
      return { ...t, polling: false };
    case "topup/reload":
      return t.order ? { ...t, payUrl: framablePayURL(t.order.pay_url), payLoads: t.payLoads + 1 } : t;
    case "topup/close":
      return closedTopUp;
    default:
      return t;
  }
}

export function panelsReducer(p: PanelState, a: PanelAction): PanelState {
  switch (a.type) {
    case "panel/busy":
      return p.busy[a.key] === a.on ? p : { ...p, busy: { ...p.busy, [a.key]: a.on } };
    case "panel/error": {
      const errors = { ...p.errors, [a.key]: a.text };
      if (a.key === "plugin" && a.text) errors.dialog = a.text;
      return { ...p, errors };
    }
    case "bonus/set":
      return { ...p, bonus: a.bonus, errors: { ...p.errors, bonus: a.error } };
    case "memories/set":
      return { ...p, memories: a.list };
    case "skills/set":
      return { ...p, skills: a.list };
    case "skills/progress":
      return { ...p, skillProgress: a.text };
    case "servers/set":
      return { ...p, servers: a.list };
    case "runtimes/set":
      return { ...p, runtimes: a.runtimes };
    case "catalog/set":
      return { ...p, catalog: a.tools, toolProviders: a.providers };
    default: {
      const t = topUp(p.topUp, a);
      return t === p.topUp ? p : { ...p, topUp: t };
    }
  }
}
