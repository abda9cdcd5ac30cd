// The chat slice: conversations, the routes of running streams, queues,
// compaction, the composer's attachments and draft, and the turn's gates.
import type { CompactionOutcome, WireChunk } from "../api/generated";
import { outcomeOf, type Outcome } from "../api/outcome";
import { callReturned, mapConv, mapMsg, without, withQueue } from "./chat-records";
import { dropContinuation, dropMessage, forkMessages, holdsSummary, switchBranch } from "./branches";
import { applyChunks } from "./chunk-routing";
import { anyStreamActive, DEFAULT_TITLE, emptyLive, isBusy, newConversation, titleFor } from "./conversation";
import type { AppState, Attachment, ChatMessage, ConversationModel, DeletedConversation, QueueEntry } from "./types";

export type TurnResult =
  | { kind: "stream"; text: string }
  | { kind: "ask"; text: string }
  // `cut`: the call never got its reply (the connection failed or the page
  // is going away); the turn may have gone on in the backend, so the reply
  // keeps naming its stream for the next page to take up.
  | { kind: "rejected"; text: string; cut?: boolean };

export type CompactionResult = { kind: "outcome"; outcome: CompactionOutcome } | { kind: "failed"; text: string };

export type ChatAction =
  | { type: "conv/new"; id: string; now: number }
  | { type: "conv/open"; id: string }
  | { type: "conv/rename"; id: string; title: string }
  | { type: "conv/delete"; id: string }
  | { type: "conv/restore"; id: string }
  | { type: "conv/forgetDeleted"; id: string }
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
      /** The new input replaces this message and what follows it, which stay as an alternative. */
      forkAt?: string;
    }
  | { type: "turn/finish"; streamId: string; result: TurnResult; now: number }
  /** A reply a reload cut off is produced again from its stream's replay. */
  | { type: "turn/resume"; convId: string; msgId: string; streamId: string }
  | { type: "chunks"; chunks: WireChunk[]; now?: number }
  | { type: "msg/delete"; convId: string; msgId: string }
  | { type: "msg/withdraw"; convId: string; msgId: string }
  | { type: "msg/branch"; convId: string; msgId: string; to: number }
  | { type: "msg/changesUndone"; convId: string; msgId: string }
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
  | { type: "gate/rules"; convId: string; rules: string[] }
  | { type: "conv/model"; convId: string; model: ConversationModel }
  | { type: "live/clearFinishedSubagents"; convId: string };

/** The chat's part of the reducer; any other action leaves the state as it is. */
export function chatReducer(s: AppState, a: ChatAction): AppState {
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
      if (isBusy(s, a.id)) return s;
      const conversations = s.conversations.filter((c) => c.id !== a.id);
      if (conversations.length === s.conversations.length) return s;
      const activeId = s.activeId === a.id ? (conversations[0]?.id ?? "") : s.activeId;
      // Its ended streams' routes go too: a late chunk has nowhere to land.
      const streams = Object.fromEntries(Object.entries(s.streams).filter(([, r]) => r.convId !== a.id));
      const index = s.conversations.findIndex((c) => c.id === a.id);
      const lastDeleted: DeletedConversation = { conv: s.conversations[index], index, wasActive: s.activeId === a.id };
      if (s.live[a.id]) lastDeleted.live = s.live[a.id];
      if (s.queues[a.id]?.length) lastDeleted.queue = s.queues[a.id];
      return {
        ...s,
        conversations,
        activeId,
        live: without(s.live, a.id),
        queues: without(s.queues, a.id),
        streams,
        lastDeleted,
      };
    }
    case "conv/restore": {
      const d = s.lastDeleted;
      if (!d || d.conv.id !== a.id) return s;
      if (s.conversations.some((c) => c.id === a.id)) return { ...s, lastDeleted: null };
      const conversations = [...s.conversations];
      conversations.splice(Math.min(d.index, conversations.length), 0, d.conv);
      return {
        ...s,
        conversations,
        activeId: d.wasActive || !s.activeId ? a.id : s.activeId,
        live: d.live ? { ...s.live, [a.id]: d.live } : s.live,
        queues: d.queue ? { ...s.queues, [a.id]: d.queue } : s.queues,
        lastDeleted: null,
      };
    }
    case "conv/forgetDeleted":
      return s.lastDeleted?.conv.id === a.id ? { ...s, lastDeleted: null } : s;
    case "conv/clearAll":
      if (anyStreamActive(s)) return s;
      return { ...s, conversations: [], activeId: "", live: {}, queues: {}, streams: {}, lastDeleted: null };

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
        streamId: a.streamId,
      };
      state = mapConv(state, a.convId, (c) => {
        const at = a.forkAt ? c.messages.findIndex((m) => m.id === a.forkAt) : -1;
        const before = at < 0 ? [...c.messages, user] : forkMessages(c.messages, at, user);
        return {
          ...c,
          title: c.title === DEFAULT_TITLE ? titleFor(a.text, a.attachments[0]?.name) : c.title,
          messages: [...before, assistant],
          updatedAt: a.now,
        };
      });
      return {
        ...state,
        // A turn started without an open conversation opens the one it made.
        activeId: state.conversations.some((c) => c.id === state.activeId) ? state.activeId : a.convId,
        streams: { ...state.streams, [a.streamId]: { convId: a.convId, msgId: a.assistantMsgId, done: false } },
        live: { ...state.live, [a.convId]: emptyLive(a.now) },
        pending: a.fromComposer ? [] : state.pending,
        attachError: a.fromComposer ? "" : state.attachError,
      };
    }
    case "turn/finish": {
      const route = s.streams[a.streamId];
      if (!route || route.done) return s;
      const { convId, msgId } = route;
      const finalChunkSeen = finalChunkCame(s, convId, msgId);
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
          if (live.changes.length > 0) {
            out.changes = live.changes;
            out.changesTurn = a.streamId;
          }
          if (live.usage) {
            out.usage = live.turnUsage ?? live.usage;
            out.lastUsage = live.usage;
          }
          if (live.reasoning) out.reasoning = live.reasoning;
          out.elapsedMs = Math.max(0, a.now - (live.startedAt || m.createdAt));
          out.streaming = false;
          if (!(r.kind === "rejected" && r.cut)) delete out.streamId;
          return out;
        }),
        updatedAt: a.now,
      }));
      return callReturned(state, a.streamId, finalChunkSeen);
    }
    case "turn/resume": {
      const msg = s.conversations.find((c) => c.id === a.convId)?.messages.find((m) => m.id === a.msgId);
      if (!msg) return s;
      // The replay brings the whole reply again, from its first chunk.
      const fresh: ChatMessage = { ...msg, content: "", streaming: true };
      for (const k of ["steps", "reasoning", "error", "changes", "usage"] as const) delete fresh[k];
      const state = mapConv(s, a.convId, (c) => mapMsg(c, a.msgId, () => fresh));
      return {
        ...state,
        streams: { ...state.streams, [a.streamId]: { convId: a.convId, msgId: a.msgId, done: false } },
        live: { ...state.live, [a.convId]: emptyLive(msg.createdAt) },
      };
    }
    case "chunks":
      return applyChunks(s, a.chunks, a.now);

    case "msg/delete":
      return mapConv(s, a.convId, (c) => {
        const i = c.messages.findIndex((m) => m.id === a.msgId);
        return i < 0 ? c : { ...c, messages: dropMessage(c.messages, i) };
      });
    case "msg/withdraw":
      return mapConv(s, a.convId, (c) => {
        const i = c.messages.findIndex((m) => m.id === a.msgId);
        return i < 0 ? c : { ...c, messages: dropContinuation(c.messages, i) };
      });
    case "msg/branch": {
      // A turn streaming into the continuation shown keeps it.
      if (isBusy(s, a.convId)) return s;
      return mapConv(s, a.convId, (c) => {
        const i = c.messages.findIndex((m) => m.id === a.msgId);
        const messages = i < 0 || holdsSummary(c.messages, i) ? null : switchBranch(c.messages, i, a.to);
        return messages ? { ...c, messages } : c;
      });
    }
    case "msg/changesUndone":
      return mapConv(s, a.convId, (c) => mapMsg(c, a.msgId, (m) => ({ ...m, changesUndone: true })));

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
        streams: { ...state.streams, [a.streamId]: { convId: a.convId, msgId: a.msgId, done: false } },
      };
    }
    case "compact/finish": {
      const route = s.streams[a.streamId];
      if (!route || route.done) return s;
      const { convId, msgId } = route;
      const finalChunkSeen = finalChunkCame(s, convId, msgId);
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
      return callReturned(state, a.streamId, finalChunkSeen);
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
    case "gate/rules":
      return { ...s, convRules: { ...s.convRules, [a.convId]: a.rules } };
    case "conv/model":
      return mapConv(s, a.convId, (c) =>
        c.model?.providerId === a.model.providerId && c.model.model === a.model.model ? c : { ...c, model: a.model },
      );
    case "live/clearFinishedSubagents": {
      const live = s.live[a.convId];
      if (!live) return s;
      const subagents = Object.fromEntries(Object.entries(live.subagents).filter(([, r]) => r.status === "running"));
      return { ...s, live: { ...s.live, [a.convId]: { ...live, subagents } } };
    }
  }
}

/**
 * The stream's final chunk has come: it stopped its message streaming. A
 * message that is gone can take nothing more either.
 */
function finalChunkCame(s: AppState, convId: string, msgId: string): boolean {
  const m = s.conversations.find((c) => c.id === convId)?.messages.find((x) => x.id === msgId);
  return !m || !m.streaming;
}
