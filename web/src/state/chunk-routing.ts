// Stream chunks into the state: each wire chunk is read into its kinds, and
// each kind changes its conversation's live state and, while the call is
// outstanding, the message it streams into.
import { chunksOf, type StreamChunk, type WireChunk } from "../api/generated";
import { mapConv, mapMsg, without } from "./chat-records";
import { emptyLive } from "./conversation";
import type { AppState, ChatMessage, LiveState } from "./types";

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

export function applyChunks(s: AppState, chunks: WireChunk[]): AppState {
  let state = s;
  for (const w of chunks) {
    if (typeof w !== "object" || w === null || typeof w.id !== "string") continue;
    const route = state.streams[w.id];
    if (!route) continue;
    // The message takes chunks only while its call is outstanding; the
    // conversation's live state takes them as long as the route is known.
    const { convId } = route;
    const msgId = route.done ? "" : route.msgId;
    for (const c of chunksOf(w)) {
      const conv = state.conversations.find((x) => x.id === convId);
      const before = state.live[convId] ?? emptyLive();
      const msg = msgId ? conv?.messages.find((x) => x.id === msgId) : undefined;
      const [live, m] = applyChunk(before, msg, c);
      if (live !== state.live[convId]) state = { ...state, live: { ...state.live, [convId]: live } };
      if (m && m !== msg) state = mapConv(state, convId, (cv) => mapMsg(cv, msgId, () => m));
    }
    // The final chunk of a stream whose call has returned: nothing more comes.
    if (route.done && w.done) state = { ...state, streams: without(state.streams, w.id) };
  }
  return state;
}
