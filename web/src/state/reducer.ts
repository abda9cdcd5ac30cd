// The page's one store: a pure reducer over typed actions. Effects (calls to
// the backend, storage, timers) live in the hooks and the controller; they
// dispatch what happened.
import type {
  AccountSnapshot,
  CompactionOutcome,
  PermissionSnapshot,
  PersonaList,
  StreamChunk,
  WireChunk,
} from "../api/generated";
import { chunksOf } from "../api/generated";
import { outcomeOf, type Outcome } from "../api/outcome";
import { DEFAULT_TITLE, emptyLive, newConversation, titleFor } from "./conversation";
import { initialPanels, panelsReducer, type PanelAction } from "./panels";
import { relayChatURL, withRelayURL } from "./providers";
import { ACCOUNT_PROVIDER_ID, DEFAULT_SETTINGS } from "./storage";
import type {
  AppState,
  Attachment,
  ChatMessage,
  Connection,
  Conversation,
  LiveState,
  ModelCacheEntry,
  ModelProvider,
  Notice,
  QueueEntry,
  Settings,
} from "./types";

export type TurnResult =
  | { kind: "stream"; text: string }
  | { kind: "ask"; text: string }
  | { kind: "rejected"; text: string };

export type CompactionResult = { kind: "outcome"; outcome: CompactionOutcome } | { kind: "failed"; text: string };

export type Action = ChatAction | PanelAction;

export type ChatAction =
  | { type: "conv/new"; id: string; now: number }
  | { type: "conv/open"; id: string }
  | { type: "conv/rename"; id: string; title: string }
  | { type: "conv/delete"; id: string }
  | { type: "conv/clearAll" }
  | {
      type: "turn/start";
      convId: string;
      streamId: string;
      text: string;
      attachments: Attachment[];
      userMsgId: string;
      assistantMsgId: string;
      now: number;
      /** The message came from the composer, whose attachments it took. */
      fromComposer: boolean;
    }
  | { type: "turn/finish"; streamId: string; result: TurnResult; now: number }
  | { type: "chunks"; chunks: WireChunk[] }
  | { type: "msg/delete"; convId: string; msgId: string }
  | { type: "msg/withdraw"; convId: string; msgId: string }
  | { type: "msg/cutBefore"; convId: string; index: number }
  | { type: "msg/edit"; convId: string; msgId: string; content: string }
  | { type: "queue/add"; convId: string; entry: QueueEntry; now: number }
  | { type: "queue/remove"; convId: string; entryId: string }
  | { type: "queue/toFront"; convId: string; entryId: string }
  | { type: "queue/take"; convId: string; entryId: string }
  | { type: "compact/start"; convId: string; streamId: string; msgId: string; cut: number; now: number }
  | { type: "compact/finish"; streamId: string; result: CompactionResult; now: number }
  | { type: "compact/undo"; convId: string }
  | { type: "pending/add"; attachments: Attachment[]; error: string }
  | { type: "pending/remove"; id: string }
  | { type: "pending/set"; attachments: Attachment[] }
  | { type: "attach/error"; error: string }
  | { type: "draft/set"; text: string }
  | { type: "gate/clear"; convId: string; gate: "approval" | "plan" | "review" }
  | { type: "live/clearFinishedSubagents"; convId: string }
  | { type: "settings/set"; settings: Settings }
  | { type: "conn/applied"; result: string }
  | { type: "conn/tools"; tools: string[] }
  | { type: "account/applied"; snapshot: AccountSnapshot }
  /** `AccountModels` replaced the snapshot's model list. */
  | { type: "account/models"; models: string[] }
  | { type: "permissions/set"; snapshot: PermissionSnapshot | null }
  | { type: "personas/set"; list: PersonaList }
  | { type: "modes/set"; modes: Record<string, boolean> }
  | { type: "providers/set"; providers: ModelProvider[]; activeId?: string }
  | { type: "models/fetching"; providerId: string }
  | { type: "models/loaded"; providerId: string; models: string[]; entry?: ModelCacheEntry }
  | { type: "models/failed"; providerId: string; error: string }
  | { type: "pins/set"; pins: string[] }
  | { type: "notice/set"; notice: Notice | null };

export function initialState(partial: Partial<AppState> = {}): AppState {
  return {
    settings: { ...DEFAULT_SETTINGS },
    conversations: [],
    activeId: "",
    live: {},
    streamConv: {},
    streamMsg: {},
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
    modelLists: {},
    modelFetching: {},
    modelErrors: {},
    notice: null,
    panels: initialPanels(),
    ...partial,
  };
}

// --- helpers -------------------------------------------------------------

function mapConv(s: AppState, id: string, f: (c: Conversation) => Conversation): AppState {
  const i = s.conversations.findIndex((c) => c.id === id);
  if (i < 0) return s;
  const next = f(s.conversations[i]);
  if (next === s.conversations[i]) return s;
  const conversations = s.conversations.slice();
  conversations[i] = next;
  return { ...s, conversations };
}

function mapMsg(c: Conversation, id: string, f: (m: ChatMessage) => ChatMessage): Conversation {
  const i = c.messages.findIndex((m) => m.id === id);
  if (i < 0) return c;
  const messages = c.messages.slice();
  messages[i] = f(messages[i]);
  return { ...c, messages };
}

function without<T>(rec: Record<string, T>, key: string): Record<string, T> {
  if (!(key in rec)) return rec;
  const out = { ...rec };
  delete out[key];
  return out;
}

function busy(s: AppState, convId: string): boolean {
  for (const sid of Object.keys(s.streamMsg)) if (s.streamConv[sid] === convId) return true;
  return false;
}

function withQueue(s: AppState, convId: string, f: (q: QueueEntry[]) => QueueEntry[]): AppState {
  const q = f(s.queues[convId] ?? []);
  return { ...s, queues: q.length > 0 ? { ...s.queues, [convId]: q } : without(s.queues, convId) };
}

// --- chunks --------------------------------------------------------------

/** What one chunk changes in its conversation's live state and its message. */
function applyChunk(live: LiveState, m: ChatMessage | undefined, c: StreamChunk): [LiveState, ChatMessage | undefined] {
  switch (c.kind) {
    case "delta":
      return [live, m && { ...m, content: m.content + c.delta }];
    case "reasoning":
      return [
        { ...live, reasoning: live.reasoning + c.reasoning },
        m && { ...m, reasoning: (m.reasoning ?? "") + c.reasoning },
      ];
    case "step":
      return [{ ...live, steps: [...live.steps, c.step] }, m && { ...m, steps: [...(m.steps ?? []), c.step] }];
    case "usage":
      return [{ ...live, usage: c.usage }, m];
    case "compress":
      // Only a compression that happened is kept.
      return [c.compress.compressed ? { ...live, compression: c.compress } : live, m];
    case "todos":
      return [{ ...live, todos: c.todos }, m];
    case "subagent":
      return [{ ...live, subagents: { ...live.subagents, [c.subagent.name]: c.subagent } }, m];
    case "approval":
      return [{ ...live, approval: c.approval }, m];
    case "plan":
      return [{ ...live, plan: c.plan }, m];
    case "review":
      return [{ ...live, review: c.review }, m];
    case "done": {
      const next = c.changes ? { ...live, changes: c.changes } : live;
      if (!m) return [next, m];
      const out = { ...m };
      if (c.error) out.error = c.error;
      if (c.done) out.streaming = false;
      return [next, out];
    }
    default: {
      const never: never = c;
      return [live, m && never];
    }
  }
}

function applyChunks(s: AppState, chunks: WireChunk[]): AppState {
  let state = s;
  for (const w of chunks) {
    if (typeof w !== "object" || w === null || typeof w.id !== "string") continue;
    const convId = state.streamConv[w.id];
    if (!convId) continue;
    // The message takes chunks only while its call is outstanding; the
    // conversation's live state takes them as long as the route is known.
    const msgId = state.streamMsg[w.id];
    for (const c of chunksOf(w)) {
      const conv = state.conversations.find((x) => x.id === convId);
      const before = state.live[convId] ?? emptyLive();
      const msg = msgId ? conv?.messages.find((x) => x.id === msgId) : undefined;
      const [live, m] = applyChunk(before, msg, c);
      if (live !== state.live[convId]) state = { ...state, live: { ...state.live, [convId]: live } };
      if (m && m !== msg) state = mapConv(state, convId, (cv) => mapMsg(cv, msgId, () => m));
    }
  }
  return state;
}

// --- the reducer ---------------------------------------------------------

export function reducer(s: AppState, a: Action): AppState {
  switch (a.type) {
    case "conv/new": {
      const empty = s.conversations.find((c) => c.messages.length === 0);
      if (empty) return { ...s, activeId: empty.id, live: { ...s.live, [empty.id]: emptyLive() } };
      const conv = newConversation(a.now, a.id);
      return { ...s, conversations: [conv, ...s.conversations], activeId: conv.id };
    }
    case "conv/open":
      return s.activeId === a.id ? s : { ...s, activeId: a.id };
    case "conv/rename":
      return mapConv(s, a.id, (c) => ({ ...c, title: a.title.trim() || DEFAULT_TITLE }));
    case "conv/delete": {
      if (busy(s, a.id)) return s;
      const conversations = s.conversations.filter((c) => c.id !== a.id);
      if (conversations.length === s.conversations.length) return s;
      const activeId = s.activeId === a.id ? (conversations[0]?.id ?? "") : s.activeId;
      return { ...s, conversations, activeId, live: without(s.live, a.id), queues: without(s.queues, a.id) };
    }
    case "conv/clearAll":
      if (Object.keys(s.streamMsg).length > 0) return s;
      return { ...s, conversations: [], activeId: "", live: {}, queues: {} };

    case "turn/start": {
      let state = s;
      if (!state.conversations.some((c) => c.id === a.convId)) {
        state = { ...state, conversations: [newConversation(a.now, a.convId), ...state.conversations] };
      }
      const user: ChatMessage = { id: a.userMsgId, role: "user", content: a.text, createdAt: a.now };
      if (a.attachments.length > 0) user.attachments = a.attachments;
      const assistant: ChatMessage = {
        id: a.assistantMsgId,
        role: "assistant",
        content: "",
        createdAt: a.now,
        streaming: true,
      };
      state = mapConv(state, a.convId, (c) => ({
        ...c,
        title: c.title === DEFAULT_TITLE ? titleFor(a.text, a.attachments[0]?.name) : c.title,
        messages: [...c.messages, user, assistant],
        updatedAt: a.now,
      }));
      return {
        ...state,
        // A turn started without an open conversation opens the one it made.
        activeId: state.conversations.some((c) => c.id === state.activeId) ? state.activeId : a.convId,
        streamConv: { ...state.streamConv, [a.streamId]: a.convId },
        streamMsg: { ...state.streamMsg, [a.streamId]: a.assistantMsgId },
        live: { ...state.live, [a.convId]: emptyLive(a.now) },
        pending: a.fromComposer ? [] : state.pending,
        attachError: a.fromComposer ? "" : state.attachError,
      };
    }
    case "turn/finish": {
      const convId = s.streamConv[a.streamId];
      const msgId = s.streamMsg[a.streamId];
      if (!convId || !msgId) return s;
      const live = s.live[convId] ?? emptyLive(a.now);
      const state = mapConv(s, convId, (c) => ({
        ...mapMsg(c, msgId, (m) => {
          const out = { ...m };
          const r = a.result;
          const o: Outcome = r.kind === "rejected" ? { kind: "error", message: r.text } : outcomeOf(r.text);
          switch (o.kind) {
            case "error":
              out.error = o.message;
              break;
            case "canceled":
              if (r.kind === "stream" && out.content === "") out.content = "（已停止）";
              // A whole reply that was stopped shows what the backend said.
              else if (r.kind === "ask") out.content = r.text;
              break;
            case "ok":
              if (r.kind === "ask") out.content = o.text;
          }
          if (live.steps.length > 0) out.steps = live.steps;
          if (live.changes.length > 0) out.changes = live.changes;
          if (live.usage) out.usage = live.usage;
          if (live.reasoning) out.reasoning = live.reasoning;
          out.elapsedMs = Math.max(0, a.now - (live.startedAt || m.createdAt));
          out.streaming = false;
          return out;
        }),
        updatedAt: a.now,
      }));
      return { ...state, streamMsg: without(state.streamMsg, a.streamId) };
    }
    case "chunks":
      return applyChunks(s, a.chunks);

    case "msg/delete":
      return mapConv(s, a.convId, (c) => ({ ...c, messages: c.messages.filter((m) => m.id !== a.msgId) }));
    case "msg/withdraw":
      return mapConv(s, a.convId, (c) => {
        const i = c.messages.findIndex((m) => m.id === a.msgId);
        return i < 0 ? c : { ...c, messages: c.messages.slice(0, i) };
      });
    case "msg/cutBefore":
      return mapConv(s, a.convId, (c) => ({ ...c, messages: c.messages.slice(0, Math.max(0, a.index)) }));
    case "msg/edit":
      return mapConv(s, a.convId, (c) => mapMsg(c, a.msgId, (m) => ({ ...m, content: a.content })));

    case "queue/add": {
      let state = s;
      let convId = a.convId;
      if (!convId || !state.conversations.some((c) => c.id === convId)) {
        const conv = newConversation(a.now);
        convId = conv.id;
        state = { ...state, conversations: [conv, ...state.conversations], activeId: conv.id };
      }
      state = withQueue(state, convId, (q) => [...q, a.entry]);
      return { ...state, pending: [], attachError: "" };
    }
    case "queue/remove":
      return withQueue(s, a.convId, (q) => q.filter((e) => e.id !== a.entryId));
    case "queue/toFront":
      return withQueue(s, a.convId, (q) => {
        const i = q.findIndex((e) => e.id === a.entryId);
        return i <= 0 ? q : [q[i], ...q.slice(0, i), ...q.slice(i + 1)];
      });
    case "queue/take": {
      const entry = (s.queues[a.convId] ?? []).find((e) => e.id === a.entryId);
      if (!entry) return s;
      const state = withQueue(s, a.convId, (q) => q.filter((e) => e.id !== a.entryId));
      return {
        ...state,
        draft: state.draft ? `${state.draft}\n${entry.text}` : entry.text,
        pending: [...state.pending, ...entry.attachments],
      };
    }

    case "compact/start": {
      const placeholder: ChatMessage = {
        id: a.msgId,
        role: "user",
        content: "",
        createdAt: a.now,
        streaming: true,
        compacting: true,
      };
      const state = mapConv(s, a.convId, (c) => ({
        ...c,
        messages: [...c.messages.slice(0, a.cut), placeholder, ...c.messages.slice(a.cut)],
      }));
      return {
        ...state,
        streamConv: { ...state.streamConv, [a.streamId]: a.convId },
        streamMsg: { ...state.streamMsg, [a.streamId]: a.msgId },
      };
    }
    case "compact/finish": {
      const convId = s.streamConv[a.streamId];
      const msgId = s.streamMsg[a.streamId];
      if (!convId || !msgId) return s;
      const state = mapConv(s, convId, (c) => {
        const at = c.messages.findIndex((m) => m.id === msgId);
        if (at < 0) return c;
        const messages = c.messages.slice();
        const m: ChatMessage = { ...messages[at], streaming: false, compacting: false };
        const r = a.result;
        if (r.kind === "failed") {
          m.error = r.text;
        } else if (!r.outcome.compacted) {
          m.error = r.outcome.note || "没有可以压缩的内容";
        } else {
          const o = r.outcome;
          m.content = o.summary;
          m.compaction = {
            replacedMessages: o.replacedMessages,
            keptMessages: o.keptMessages,
            tokensBefore: o.tokensBefore,
            tokensAfter: o.tokensAfter,
            freedTokens: o.freedTokens,
            at: a.now,
          };
          for (let i = 0; i < at; i++) if (!messages[i].compacted) messages[i] = { ...messages[i], compacted: true };
        }
        messages[at] = m;
        return { ...c, messages, updatedAt: a.now };
      });
      return { ...state, streamMsg: without(state.streamMsg, a.streamId) };
    }
    case "compact/undo":
      return mapConv(s, a.convId, (c) => ({
        ...c,
        messages: c.messages
          .filter((m) => !m.compaction)
          .map((m) => {
            if (!m.compacted) return m;
            const { compacted: _, ...rest } = m;
            return rest;
          }),
      }));

    case "pending/add":
      return { ...s, pending: [...s.pending, ...a.attachments], attachError: a.error };
    case "pending/remove":
      return { ...s, pending: s.pending.filter((p) => p.id !== a.id), attachError: "" };
    case "pending/set":
      return { ...s, pending: a.attachments };
    case "attach/error":
      return { ...s, attachError: a.error };
    case "draft/set":
      return s.draft === a.text ? s : { ...s, draft: a.text };

    case "gate/clear": {
      const live = s.live[a.convId];
      if (!live || !live[a.gate]) return s;
      const next = { ...live };
      delete next[a.gate];
      return { ...s, live: { ...s.live, [a.convId]: next } };
    }
    case "live/clearFinishedSubagents": {
      const live = s.live[a.convId];
      if (!live) return s;
      const subagents = Object.fromEntries(Object.entries(live.subagents).filter(([, r]) => r.status === "running"));
      return { ...s, live: { ...s.live, [a.convId]: { ...live, subagents } } };
    }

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
    case "permissions/set":
      return { ...s, permissions: a.snapshot };
    case "personas/set":
      return { ...s, personas: a.list };
    case "modes/set":
      return { ...s, modes: a.modes };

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
    case "notice/set":
      return { ...s, notice: a.notice };
    default: {
      const panels = panelsReducer(s.panels, a);
      return panels === s.panels ? s : { ...s, panels };
    }
  }
}
