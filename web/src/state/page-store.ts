// Loading the page's records from the backend at start, and the one-time
// takeover of what an older page kept in this browser's (or the window's)
// local storage: sent once, marked as taken, never sent again. The backend
// keeps what it already holds where it is newer, so an old browser profile
// cannot overwrite newer history.
import type { Api, PageData } from "../api/generated";
import { errorText } from "./errors";
import {
  conversationsFrom,
  IMPORTED_KEY,
  KEYS,
  modelCacheFrom,
  normaliseProviders,
  pinsFrom,
  readStored,
  readText,
  settingsFrom,
  textFrom,
  writeText,
} from "./storage";
import type { AppState } from "./types";

export type StoredState = Pick<
  AppState,
  "settings" | "conversations" | "activeId" | "providers" | "activeProviderId" | "modelCache" | "pins"
>;

export interface LoadedPage {
  state: StoredState;
  /** What went wrong, for the notice ("" when all is well). */
  problem: string;
}

export function stateFrom(values: Record<string, unknown>, conversations: unknown): StoredState {
  const providers = normaliseProviders(values[KEYS.providers]);
  return {
    settings: settingsFrom(values[KEYS.settings]),
    conversations: conversationsFrom(conversations),
    activeId: textFrom(values[KEYS.active]),
    providers,
    activeProviderId: textFrom(values[KEYS.activeProvider]) || providers[0]?.id || "",
    modelCache: modelCacheFrom(values[KEYS.models]),
    pins: pinsFrom(values[KEYS.pins]),
  };
}

/** What this browser's local storage holds of the page's records, unless already taken over. */
export function localRecords(): { values: Record<string, unknown>; conversations: unknown[] } | null {
  if (readText(IMPORTED_KEY) !== null) return null;
  const values: Record<string, unknown> = {};
  for (const key of Object.values(KEYS)) {
    if (key === KEYS.sessions) continue;
    const v = readStored(key);
    if (v !== undefined && v !== "") values[key] = v;
  }
  // Entries a page would drop on load are not sent.
  const conversations = conversationsFrom(readStored(KEYS.sessions));
  if (Object.keys(values).length === 0 && conversations.length === 0) return null;
  return { values, conversations };
}

export async function loadPage(api: Pick<Api, "LoadPageData" | "ImportPageData">): Promise<LoadedPage> {
  let data: PageData;
  let problem = "";
  const local = localRecords();
  try {
    if (local) {
      data = await api.ImportPageData(local.values, local.conversations);
      writeText(IMPORTED_KEY, String(Date.now()));
    } else {
      data = await api.LoadPageData();
    }
  } catch (e) {
    // Nothing is lost: what could not be taken over stays in local storage
    // and is offered again at the next start.
    problem = `读取保存的记录失败：${errorText(e)}`;
    try {
      data = await api.LoadPageData();
    } catch {
      data = { values: {}, conversations: [] };
    }
  }
  if (!problem && data.problems?.length) problem = `有记录无法读取：${data.problems.join("；")}`;
  return { state: stateFrom(data.values, data.conversations), problem };
}
