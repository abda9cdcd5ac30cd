// The models slice: the model providers, the model list of each (with its
// cache, fetch and error) and the pinned models.
import type { AppState, ModelCacheEntry, ModelProvider, ProviderModelList } from "./types";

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
      return withModels(s, a.providerId, (m) => ({ ...m, fetching: true, error: "" }));
    case "models/loaded": {
      const state = withModels(s, a.providerId, (m) => ({ ...m, list: a.models, fetching: false }));
      return a.entry ? { ...state, modelCache: { ...s.modelCache, [a.providerId]: a.entry } } : state;
    }
    case "models/failed":
      return withModels(s, a.providerId, (m) => ({ ...m, error: a.error, fetching: false }));
    case "pins/set":
      return { ...s, pins: a.pins };
  }
}

const NOT_LOADED: ProviderModelList = { fetching: false, error: "" };

function withModels(s: AppState, id: string, f: (m: ProviderModelList) => ProviderModelList): AppState {
  return { ...s, models: { ...s.models, [id]: f(s.models[id] ?? NOT_LOADED) } };
}
