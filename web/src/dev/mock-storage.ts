// The stand-in backend's keeping of the page's records: the browser's local
// storage, under the keys the page used before the backend kept them, so
// the harness's seeds still show. `?saveFail` makes every save fail (to
// look at the save notice).
import type { PageData, StreamReplay } from "../api/generated";
import { KEYS, readStored, writeJSON, writeText, TEXT_KEYS } from "../state/storage";

type Handler = (...args: any[]) => unknown;

export function storageHandlers(params: URLSearchParams): Record<string, Handler> {
  const failing = () => {
    if (params.has("saveFail"))
      throw new Error(
        "write /home/me/.config/MirelkoVovazide/page/conversations/seed-main.json: No space left on device",
      );
  };
  const conversations = (): Record<string, unknown>[] => {
    const raw = readStored(KEYS.sessions);
    return Array.isArray(raw) ? raw : [];
  };
  const load = (): PageData => {
    const values: Record<string, unknown> = {};
    for (const key of Object.values(KEYS)) {
      const v = readStored(key);
      if (key !== KEYS.sessions && v !== undefined) values[key] = v;
    }
    return { values, conversations: conversations() };
  };
  return {
    LoadPageData: load,
    ImportPageData: load,
    SavePageValue: (key: string, value: unknown) => {
      failing();
      if (TEXT_KEYS.has(key)) writeText(key, typeof value === "string" ? value : "");
      else writeJSON(key, value);
    },
    SaveConversations: (order: string[], changed: { id: string }[]) => {
      failing();
      const byId = new Map(conversations().map((c) => [c.id as string, c]));
      for (const c of changed) byId.set(c.id, c);
      writeJSON(
        KEYS.sessions,
        order.map((id) => byId.get(id)).filter((c) => c !== undefined),
      );
    },
    DeleteConversations: (ids: string[]) => {
      writeJSON(
        KEYS.sessions,
        conversations().filter((c) => !ids.includes(c.id as string)),
      );
    },
    ReplayStream: (id: string): StreamReplay => ({ id, known: false, running: false, chunks: [], last: 0, result: "" }),
    AwaitStream: () => "error: 这一轮已不在运行，回答没有保留下来（程序可能重新启动过）",
  };
}
