// Pure rules of the model services: the account's pseudo-provider, what
// activating, deleting and saving a provider does to the list and the
// settings, and the editor's entry rules.
import type { AccountSnapshot, PermissionPreset, PermissionSnapshot } from "../api/generated";
import { newProviderId } from "./ids";
import { ACCOUNT_PROVIDER_ID, RELAY_PROVIDER_ID } from "./storage";
import type { AppState, ModelProvider, Settings } from "./types";

/** The account's provider, listed first while logged in and never stored. */
export function accountProvider(s: Pick<AppState, "account" | "activeProviderId" | "settings">): ModelProvider | null {
  const acc = s.account;
  if (!acc?.loggedIn) return null;
  const active = s.activeProviderId === ACCOUNT_PROVIDER_ID;
  const p: ModelProvider = {
    id: ACCOUNT_PROVIDER_ID,
    name: acc.user?.display_name || acc.user?.username || "账号",
    baseURL: acc.chatBaseURL,
    apiKey: "",
    model: active ? s.settings.model : (acc.models[0] ?? ""),
    custom: false,
    builtin: true,
  };
  if (active && s.settings.contextTokens !== undefined) p.contextTokens = s.settings.contextTokens;
  if (active && s.settings.maxOutputTokens !== undefined) p.maxOutputTokens = s.settings.maxOutputTokens;
  return p;
}

/** The providers the settings and the model picker list. */
export function visibleProviders(
  s: Pick<AppState, "account" | "activeProviderId" | "settings" | "providers">,
): ModelProvider[] {
  const acc = accountProvider(s);
  return acc ? [acc, ...s.providers] : s.providers;
}

/** The relay preset's endpoint: the account service's chat URL of its primary node. */
export function relayChatURL(snap: AccountSnapshot): string {
  return snap.nodes.find((n) => n.primary)?.chatBaseUrl || snap.nodes[0]?.chatBaseUrl || snap.chatBaseURL;
}

/** Fills the relay preset's endpoint when it has none; the list itself when nothing changes. */
export function withRelayURL(providers: ModelProvider[], url: string): ModelProvider[] {
  if (!url) return providers;
  const i = providers.findIndex((p) => p.id === RELAY_PROVIDER_ID && !p.baseURL);
  if (i < 0) return providers;
  const out = providers.slice();
  out[i] = { ...out[i], baseURL: url };
  return out;
}

/** The settings after activating a provider: its endpoint, key, model and limits. */
export function settingsForProvider(st: Settings, p: ModelProvider): Settings {
  const next: Settings = { ...st, baseURL: p.baseURL, apiKey: p.apiKey, model: p.model || st.model };
  delete next.contextTokens;
  delete next.maxOutputTokens;
  if (p.contextTokens !== undefined) next.contextTokens = p.contextTokens;
  if (p.maxOutputTokens !== undefined) next.maxOutputTokens = p.maxOutputTokens;
  return next;
}

/** The list and the active provider after deleting one (never the account's). */
export function afterDelete(
  providers: ModelProvider[],
  activeId: string,
  id: string,
  loggedIn: boolean,
): { providers: ModelProvider[]; activeId: string } {
  const list = providers.filter((p) => p.id !== id);
  if (activeId !== id) return { providers: list, activeId };
  return { providers: list, activeId: loggedIn ? ACCOUNT_PROVIDER_ID : (list[0]?.id ?? "") };
}

/** Replaces the provider with the same id, or appends it. */
export function upsertProvider(providers: ModelProvider[], p: ModelProvider): ModelProvider[] {
  return providers.some((x) => x.id === p.id) ? providers.map((x) => (x.id === p.id ? p : x)) : [...providers, p];
}

export function newProvider(): ModelProvider {
  return {
    id: newProviderId(),
    name: "",
    baseURL: "",
    apiKey: "",
    model: "",
    custom: true,
    builtin: false,
  };
}

// --- the editor ------------------------------------------------------------

export const EXAMPLE_ENDPOINT = "https://api.openai.com/v1";

/** The error shown under a non-empty endpoint that is not an absolute URL, else "". */
export function baseURLError(value: string): string {
  const v = value.trim();
  if (!v) return "";
  try {
    new URL(v);
    return "";
  } catch {
    return `请输入合法的 URL，例如 ${EXAMPLE_ENDPOINT}`;
  }
}

export function canSaveProvider(p: ModelProvider): boolean {
  if (p.id === ACCOUNT_PROVIDER_ID) return p.model.trim() !== "";
  return p.name.trim() !== "" && p.baseURL.trim() !== "" && baseURLError(p.baseURL) === "";
}

export interface LimitRule {
  min: number;
  max: number;
  step: number;
  /** Shown while the provider has no value. */
  shown: number;
}

export const CONTEXT_LIMIT: LimitRule = { min: 2000, max: 2_000_000, step: 1000, shown: 32000 };
export const OUTPUT_LIMIT: LimitRule = { min: 256, max: 128_000, step: 256, shown: 4096 };

/**
 * A limit as typed: a positive number becomes the nearest whole number inside
 * the field's range; a blank, zero, negative or unreadable entry removes it.
 */
export function limitFromEntry(text: string, rule: LimitRule): number | undefined {
  const t = text.trim();
  if (!t) return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n <= 0) return undefined;
  return Math.min(rule.max, Math.max(rule.min, Math.round(n)));
}

// --- the default access mode -------------------------------------------------

/** The presets that may be the default: never those for the current session only. */
export function defaultPresetChoices(snap: PermissionSnapshot | null): PermissionPreset[] {
  return (snap?.presets ?? []).filter((p) => !p.sessionOnly);
}
