// Small pure helpers over the chat's records, shared by the chat slice and
// the routing of stream chunks.
import type { AppState, ChatMessage, Conversation, QueueEntry } from "./types";

export function mapConv(s: AppState, id: string, f: (c: Conversation) => Conversation): AppState {
  const i = s.conversations.findIndex((c) => c.id === id);
  if (i < 0) return s;
  const next = f(s.conversations[i]);
  if (next === s.conversations[i]) return s;
  const conversations = s.conversations.slice();
  conversations[i] = next;
  return { ...s, conversations };
}

export function mapMsg(c: Conversation, id: string, f: (m: ChatMessage) => ChatMessage): Conversation {
  const i = c.messages.findIndex((m) => m.id === id);
  if (i < 0) return c;
  const messages = c.messages.slice();
  messages[i] = f(messages[i]);
  return { ...c, messages };
}

export function without<T>(rec: Record<string, T>, key: string): Record<string, T> {
  if (!(key in rec)) return rec;
  const out = { ...rec };
  delete out[key];
  return out;
}

/**
 * The call of `streamId` has returned. Its route goes when the stream's
 * final chunk has already come (its message then stopped streaming);
 * otherwise it stays, marked done, until that chunk.
 */
export function callReturned(s: AppState, streamId: string, finalChunkSeen: boolean): AppState {
  const route = s.streams[streamId];
  if (!route) return s;
  if (finalChunkSeen) return { ...s, streams: without(s.streams, streamId) };
  return { ...s, streams: { ...s.streams, [streamId]: { ...route, done: true } } };
}

export function withQueue(s: AppState, convId: string, f: (q: QueueEntry[]) => QueueEntry[]): AppState {
  const q = f(s.queues[convId] ?? []);
  return { ...s, queues: q.length > 0 ? { ...s.queues, [convId]: q } : without(s.queues, convId) };
}
