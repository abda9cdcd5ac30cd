// The page's one store: a pure reducer over typed actions, composed of one
// slice per concern (chat-slice, session-slice, models-slice, panels). The
// state stays one flat record; each slice changes only its own fields.
// Effects (calls to the backend, storage, timers) live in the hooks and the
// controller; they dispatch what happened.
import { chatReducer, type ChatAction } from "./chat-slice";
import { DEFAULT_SETTINGS } from "./defaults";
import { modelsReducer, type ModelsAction } from "./models-slice";
import { initialPanels, panelsReducer, type PanelAction } from "./panels";
import { sessionReducer, type SessionAction } from "./session-slice";
import type { AppState } from "./types";

export type { ChatAction, CompactionResult, TurnResult } from "./chat-slice";
export type { ModelsAction } from "./models-slice";
export type { SessionAction } from "./session-slice";

export type Action = ChatAction | SessionAction | ModelsAction | PanelAction;

export function initialState(partial: Partial<AppState> = {}): AppState {
  return {
    settings: { ...DEFAULT_SETTINGS },
    conversations: [],
    activeId: "",
    live: {},
    streams: {},
    queues: {},
    pending: [],
    attachError: "",
    draft: "",
    connection: { configured: false, status: "", tools: [] },
    permissions: null,
    personas: null,
    modes: {},
    account: null,
    providers: [],
    activeProviderId: "",
    modelCache: {},
    pins: [],
    models: {},
    notice: null,
    panels: initialPanels(),
    ...partial,
  };
}

// Actions are named "<prefix>/<what>"; the prefix picks the slice. The
// types below make the compiler check that the table names every prefix of
// the three slices and that no panel action shares one.
type Prefix<T> = T extends `${infer P}/${string}` ? P : T;
type SlicePrefixes = Prefix<ChatAction["type"] | SessionAction["type"] | ModelsAction["type"]>;
const panelsApart: [SlicePrefixes & Prefix<PanelAction["type"]>] extends [never] ? true : false = true;
void panelsApart;

const sliceOf: Record<Prefix<ChatAction["type"]>, "chat"> &
  Record<Prefix<SessionAction["type"]>, "session"> &
  Record<Prefix<ModelsAction["type"]>, "models"> = {
  conv: "chat",
  turn: "chat",
  chunks: "chat",
  msg: "chat",
  queue: "chat",
  compact: "chat",
  pending: "chat",
  attach: "chat",
  draft: "chat",
  gate: "chat",
  live: "chat",
  settings: "session",
  conn: "session",
  account: "session",
  permissions: "session",
  personas: "session",
  modes: "session",
  notice: "session",
  providers: "models",
  models: "models",
  pins: "models",
};

export function reducer(s: AppState, a: Action): AppState {
  switch ((sliceOf as Record<string, string>)[a.type.split("/")[0]]) {
    case "chat":
      return chatReducer(s, a as ChatAction);
    case "session":
      return sessionReducer(s, a as SessionAction);
    case "models":
      return modelsReducer(s, a as ModelsAction);
    default: {
      const panels = panelsReducer(s.panels, a as PanelAction);
      return panels === s.panels ? s : { ...s, panels };
    }
  }
}
