// The page's stored records: the keys, reading them with defaults (a bad
// value counts as absent), and the trimmed form in which conversations are
// saved. The records live with the backend (page-store.ts loads them,
// host-writer.ts saves them); the browser's own local storage is read once
// to take over what an older page kept there, and stands in for the
// backend under the development mock.
import type { FileChange, Step } from "../api/generated";
import { ACCOUNT_PROVIDER_ID, DEFAULT_BASE_URL, DEFAULT_SETTINGS } from "./defaults";
import type { ChatMessage, Conversation, ModelCacheEntry, ModelProvider, Settings, Theme } from "./types";

// The defaults live apart, so the pure reducer reads them without storage.
export { ACCOUNT_PROVIDER_ID, DEFAULT_BASE_URL, DEFAULT_SETTINGS };

export const KEYS = {
  settings: "mirelko.settings.v1",
  sessions: "mirelko.sessions.v1",
  active: "mirelko.active.v1",
  providers: "mirelko.providers.v1",
  activeProvider: "mirelko.provider.active.v1",
  models: "mirelko.models.v1",
  pins: "mirelko.modelFavourites.v1",
} as const;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or unavailable: the page goes on with what it holds
  }
}

export function readJSON(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJSON(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown, d = ""): string => (typeof v === "string" ? v : d);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

/** Marks a local storage whose records the backend has taken over. */
export const IMPORTED_KEY = "mirelko.imported.v1";

/** Keys whose value is plain text rather than JSON. */
export const TEXT_KEYS: ReadonlySet<string> = new Set([KEYS.active, KEYS.activeProvider]);

/** A stored value, read as its key keeps it (plain text or JSON). */
export function readStored(key: string): unknown {
  return TEXT_KEYS.has(key) ? (readText(key) ?? undefined) : readJSON(key);
}

export function textFrom(raw: unknown): string {
  return typeof raw === "string" ? raw : "";
}

export function loadSettings(): Settings {
  return settingsFrom(readJSON(KEYS.settings));
}

export function settingsFrom(raw: unknown): Settings {
  const s: Settings = { ...DEFAULT_SETTINGS };
  if (!isObject(raw)) return s;
  if (typeof raw.baseURL === "string") s.baseURL = raw.baseURL;
  if (typeof raw.apiKey === "string") s.apiKey = raw.apiKey;
  if (typeof raw.model === "string") s.model = raw.model;
  if (typeof raw.stream === "boolean") s.stream = raw.stream;
  if (raw.theme === "dark" || raw.theme === "light" || raw.theme === "system") s.theme = raw.theme as Theme;
  const ct = num(raw.contextTokens);
  const mo = num(raw.maxOutputTokens);
  if (ct !== undefined) s.contextTokens = ct;
  if (mo !== undefined) s.maxOutputTokens = mo;
  return s;
}

export function saveSettings(s: Settings): void {
  writeJSON(KEYS.settings, s);
}

function loadMessage(raw: unknown): ChatMessage | null {
  if (!isObject(raw) || typeof raw.id !== "string") return null;
  const m = { ...raw } as unknown as ChatMessage;
  m.role = raw.role === "user" ? "user" : "assistant";
  m.content = str(raw.content);
  m.createdAt = num(raw.createdAt) ?? 0;
  for (const k of ["attachments", "steps", "changes"] as const) {
    if (k in m && !Array.isArray(m[k])) delete m[k];
  }
  const branches = loadBranches(raw.branches, raw.branch);
  delete m.branches;
  delete m.branch;
  if (branches) Object.assign(m, branches);
  return m;
}

/**
 * A branch point as stored, when it is sound: at least two continuations,
 * each a list of messages, the one shown (empty, as it is the conversation's
 * own tail) inside the list and every other one starting with a message.
 */
function loadBranches(raw: unknown, at: unknown): Pick<ChatMessage, "branches" | "branch"> | null {
  if (!Array.isArray(raw) || typeof at !== "number" || !Number.isInteger(at)) return null;
  const branches = raw.map((b) =>
    Array.isArray(b) ? b.map(loadMessage).filter((m): m is ChatMessage => m !== null) : [],
  );
  if (branches.length < 2 || at < 0 || at >= branches.length) return null;
  if (branches.some((b, i) => (i === at ? b.length > 0 : b.length === 0))) return null;
  return { branches, branch: at };
}

/** A stored conversation's model, when it is whole. */
function conversationModel(raw: unknown): Pick<Conversation, "model"> {
  if (!isObject(raw) || typeof raw.providerId !== "string" || typeof raw.model !== "string" || !raw.model) return {};
  return { model: { providerId: raw.providerId, model: raw.model } };
}

export function loadConversations(): Conversation[] {
  return conversationsFrom(readJSON(KEYS.sessions));
}

export function conversationsFrom(raw: unknown): Conversation[] {
  if (!Array.isArray(raw)) return [];
  const out: Conversation[] = [];
  for (const c of raw) {
    if (!isObject(c) || typeof c.id !== "string" || !Array.isArray(c.messages)) continue;
    out.push({
      id: c.id,
      title: str(c.title, "新对话") || "新对话",
      createdAt: num(c.createdAt) ?? 0,
      updatedAt: num(c.updatedAt) ?? 0,
      messages: c.messages.map(loadMessage).filter((m): m is ChatMessage => m !== null),
      ...conversationModel(c.model),
    });
  }
  return out;
}

export const SAVE_LIMITS = { conversations: 50, messages: 200, steps: 40, output: 400, input: 300 } as const;

const omittedPrefix = /^（已省略较早的 \d+ 步） /;
const inputCutSuffix = /…（参数过长，已截断；共 \d+ 字符）$/;

function cutChars(s: string, n: number): string {
  return s.length <= n ? s : Array.from(s).slice(0, n).join("");
}

function trimStep(step: Step): Step {
  const out = { ...step };
  if (Array.from(out.output ?? "").length > SAVE_LIMITS.output) {
    out.output = `${cutChars(out.output, SAVE_LIMITS.output)}\n…（已保存前 400 字符，完整输出 ${step.outputBytes} 字节）`;
  }
  const input = out.input ?? "";
  const body = input.replace(omittedPrefix, "");
  if (!inputCutSuffix.test(body)) {
    const len = Array.from(body).length;
    if (len > SAVE_LIMITS.input) {
      out.input =
        input.slice(0, input.length - body.length) +
        `${cutChars(body, SAVE_LIMITS.input)}…（参数过长，已截断；共 ${len} 字符）`;
    }
  }
  return out;
}

function trimMessage(m: ChatMessage): ChatMessage {
  const out: ChatMessage = { ...m, streaming: false };
  if (m.steps) {
    const dropped = Math.max(0, m.steps.length - SAVE_LIMITS.steps);
    const steps = m.steps.slice(dropped).map(trimStep);
    if (dropped > 0 && steps.length > 0) {
      steps[0] = { ...steps[0], input: `（已省略较早的 ${dropped} 步） ${steps[0].input}` };
    }
    out.steps = steps;
  }
  if (m.changes) out.changes = m.changes.map((c: FileChange) => ({ ...c, preview: [] }));
  // The alternatives are trimmed as the conversation is, each from its start.
  if (m.branches) out.branches = m.branches.map((b) => b.slice(0, SAVE_LIMITS.messages).map(trimMessage));
  return out;
}

/** The form in which one conversation is saved; the state in memory stays whole. */
export function trimConversation(c: Conversation): Conversation {
  return { ...c, messages: c.messages.slice(-SAVE_LIMITS.messages).map(trimMessage) };
}

/** The form in which conversations are saved; the state in memory stays whole. */
export function trimForSave(conversations: Conversation[]): Conversation[] {
  return conversations.slice(0, SAVE_LIMITS.conversations).map(trimConversation);
}

// Model services.

export const RELAY_PROVIDER_ID = "preset-mirelko";

export function presetProviders(relayURL = ""): ModelProvider[] {
  const preset = (id: string, name: string, baseURL: string, model: string): ModelProvider => ({
    id,
    name,
    baseURL,
    apiKey: "",
    model,
    custom: false,
    builtin: true,
  });
  return [
    preset("preset-openai", "OpenAI", DEFAULT_BASE_URL, "gpt-4o-mini"),
    preset("preset-deepseek", "DeepSeek 官方", "https://api.deepseek.com/v1", "deepseek-chat"),
    preset(RELAY_PROVIDER_ID, "岚栖兽中转", relayURL, "deepseek-flash"),
  ];
}

export function normaliseProviders(raw: unknown, relayURL = ""): ModelProvider[] {
  const presets = presetProviders(relayURL);
  const list: ModelProvider[] = [];
  if (Array.isArray(raw)) {
    for (const p of raw) {
      if (!isObject(p) || typeof p.id !== "string" || typeof p.name !== "string") continue;
      const builtin = p.builtin === true;
      const provider: ModelProvider = {
        id: p.id,
        name: p.name,
        baseURL: str(p.baseURL),
        apiKey: str(p.apiKey),
        model: str(p.model),
        builtin,
        custom: typeof p.custom === "boolean" ? p.custom : !builtin,
      };
      const ct = num(p.contextTokens);
      const mo = num(p.maxOutputTokens);
      if (ct !== undefined) provider.contextTokens = ct;
      if (mo !== undefined) provider.maxOutputTokens = mo;
      list.push(provider);
    }
  }
  if (list.length === 0) return presets;
  for (const p of presets) if (!list.some((q) => q.id === p.id)) list.push(p);
  return list;
}

export function loadProviders(relayURL = ""): ModelProvider[] {
  return normaliseProviders(readJSON(KEYS.providers), relayURL);
}

export function loadModelCache(): Record<string, ModelCacheEntry> {
  return modelCacheFrom(readJSON(KEYS.models));
}

export function modelCacheFrom(raw: unknown): Record<string, ModelCacheEntry> {
  const out: Record<string, ModelCacheEntry> = {};
  if (!isObject(raw)) return out;
  for (const [id, e] of Object.entries(raw)) {
    if (!isObject(e) || typeof e.baseURL !== "string" || !Array.isArray(e.models)) continue;
    out[id] = {
      baseURL: e.baseURL,
      models: e.models.filter((m): m is string => typeof m === "string"),
      at: num(e.at) ?? 0,
    };
  }
  return out;
}

export const MODEL_CACHE_MS = 12 * 60 * 60 * 1000;

export function cacheValid(entry: ModelCacheEntry | undefined, baseURL: string, now: number): boolean {
  return !!entry && entry.baseURL === baseURL && now - entry.at < MODEL_CACHE_MS && entry.models.length > 0;
}

export function loadPins(): string[] {
  return pinsFrom(readJSON(KEYS.pins));
}

export function pinsFrom(raw: unknown): string[] {
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === "string" && p.includes("::")) : [];
}

export function togglePin(pins: string[], providerId: string, model: string): string[] {
  const key = `${providerId}::${model}`;
  return pins.includes(key) ? pins.filter((p) => p !== key) : [key, ...pins];
}
