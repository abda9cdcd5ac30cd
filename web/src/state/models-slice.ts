// The models slice: the model providers, the model list of each (with its
// cache, fetch and error) and the pinned models.
import { without } from "./chat-records";
import type { AppState, ModelCacheEntry, ModelProvider } from "./types";

export type ModelsAction =
  | { type: "providers/set"; providers: ModelProvider[]; activeId?: string }
  | { type: "models/fetching"; providerId: string }
  | { type: "models/loaded"; providerId: string; models: string[]; entry?: ModelCacheEntry }
  | { type: "models/failed"; providerId: string; error: string }
  | { type: "pins/set"; pins: string[] };

export function modelsReducer(s: AppState, a: ModelsAction): AppState {
  switch (a.type) {
    case "providers/set":
      return { ...s, providers: a.providers, activeProviderId: a.activeId ?? s.activeProviderId };
    case "models/fetching":
      return {
        ...s,
        modelFetching: { ...s.modelFetching, [a.providerId]: true },
        modelErrors: without(s.modelErrors, a.providerId),
      };
    case "models/loaded":
      return {
        ...s,
        modelLists: { ...s.modelLists, [a.providerId]: a.models },
        modelCache: a.entry ? { ...s.modelCache, [a.providerId]: a.entry } : s.modelCache,
        modelFetching: without(s.modelFetching, a.providerId),
      };
    case "models/failed":
      return {
        ...s,
        modelErrors: { ...s.modelErrors, [a.providerId]: a.error },
        modelFetching: without(s.modelFetching, a.providerId),
      };
    case "pins/set":
      return { ...s, pins: a.pins };
  }
}
