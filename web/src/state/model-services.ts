// What the model services do: activating, deleting and saving providers,
// the per-provider model lists with their cache, pins and choosing a model.
import type { Api } from "../api/generated";
import { errorText } from "./errors";
import { afterDelete, settingsForProvider, upsertProvider, visibleProviders } from "./providers";
import { ACCOUNT_PROVIDER_ID, cacheValid, togglePin } from "./storage";
import type { Store } from "./store";
import type { ModelProvider, Settings } from "./types";

export interface ModelServicesDeps {
  store: Store;
  api: Api;
  now: () => number;
  /** Stores the settings, then applies them to the backend. */
  saveAndApply: (settings: Settings) => Promise<void>;
}

export const SAVE_REFUSED = "保存失败：后端拒绝了这份配置";

export class ModelServices {
  constructor(private deps: ModelServicesDeps) {}

  private get s() {
    return this.deps.store.getState();
  }

  private dispatch: Store["dispatch"] = (a) => this.deps.store.dispatch(a);

  private setProviders(providers: ModelProvider[], activeId: string): void {
    this.dispatch({ type: "providers/set", providers, activeId });
  }

  /** Makes a provider active and applies its endpoint, key, model and limits. */
  async activate(p: ModelProvider): Promise<void> {
    this.setProviders(this.s.providers, p.id);
    await this.deps.saveAndApply(settingsForProvider(this.s.settings, p));
  }

  /** Removes a provider (never the account's); the running configuration stays as it is. */
  remove(id: string): void {
    if (id === ACCOUNT_PROVIDER_ID) return;
    const s = this.s;
    const next = afterDelete(s.providers, s.activeProviderId, id, !!s.account?.loggedIn);
    this.setProviders(next.providers, next.activeId);
  }

  /**
   * Saves the editor's provider and makes it the running configuration.
   * Returns "" when the connection is configured afterwards, else the text
   * the editor shows.
   */
  async save(p: ModelProvider): Promise<string> {
    try {
      if (p.id === ACCOUNT_PROVIDER_ID) {
        const st = this.s.settings;
        const next: Settings = { ...st, baseURL: p.baseURL, apiKey: "", model: p.model.trim() };
        delete next.contextTokens;
        delete next.maxOutputTokens;
        if (p.contextTokens !== undefined) next.contextTokens = p.contextTokens;
        if (p.maxOutputTokens !== undefined) next.maxOutputTokens = p.maxOutputTokens;
        await this.deps.saveAndApply(next);
      } else {
        const clean = { ...p, name: p.name.trim(), baseURL: p.baseURL.trim(), model: p.model.trim() };
        this.setProviders(upsertProvider(this.s.providers, clean), clean.id);
        await this.deps.saveAndApply(settingsForProvider(this.s.settings, clean));
      }
    } catch (e) {
      return errorText(e);
    }
    const c = this.s.connection;
    return c.configured ? "" : c.status || SAVE_REFUSED;
  }

  /** `AccountModels`, which also replaces the account snapshot's model list. */
  async accountModels(): Promise<string[]> {
    const models = await this.deps.api.AccountModels();
    const acc = this.s.account;
    if (acc) this.dispatch({ type: "account/models", models });
    return models;
  }

  /** Loads one provider's model list: the cache when valid (unless forced), else the backend. */
  async load(providerId: string, force = false): Promise<void> {
    const s = this.s;
    if (s.models[providerId]?.fetching) return;
    const p = visibleProviders(s).find((x) => x.id === providerId);
    if (!p) return;
    const cached = s.modelCache[providerId];
    if (!force && cacheValid(cached, p.baseURL, this.deps.now())) {
      this.dispatch({ type: "models/loaded", providerId, models: cached.models });
      return;
    }
    this.dispatch({ type: "models/fetching", providerId });
    try {
      const models =
        providerId === ACCOUNT_PROVIDER_ID
          ? await this.accountModels()
          : await this.deps.api.ProviderModels(p.baseURL, p.apiKey);
      const entry = { baseURL: p.baseURL, models, at: this.deps.now() };
      this.dispatch({ type: "models/loaded", providerId, models, entry });
    } catch (e) {
      this.dispatch({ type: "models/failed", providerId, error: errorText(e) });
    }
  }

  /** Every provider's list at once (opening the model picker). */
  loadAll(): Promise<void> {
    return Promise.all(visibleProviders(this.s).map((p) => this.load(p.id))).then(() => undefined);
  }

  togglePin(providerId: string, model: string): void {
    const pins = togglePin(this.s.pins, providerId, model);
    this.dispatch({ type: "pins/set", pins });
  }

  /** Chooses a model of a provider: the provider becomes active and, unless it is the account's, remembers the model. */
  async choose(providerId: string, model: string): Promise<void> {
    const s = this.s;
    const p = visibleProviders(s).find((x) => x.id === providerId);
    if (!p) return;
    let providers = s.providers;
    if (providerId !== ACCOUNT_PROVIDER_ID && model !== p.model) {
      providers = providers.map((x) => (x.id === providerId ? { ...x, model } : x));
    }
    this.setProviders(providers, providerId);
    await this.deps.saveAndApply({ ...s.settings, baseURL: p.baseURL, apiKey: p.apiKey, model });
  }
}
