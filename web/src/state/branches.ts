// Alternative continuations of a conversation. Editing or resending an
// earlier input starts a new continuation there and keeps the one it
// replaces: the first message of the continuation shown carries `branches`,
// every continuation from that point on (each starting with its own first
// message), and `branch`, the one shown. The slot of the one shown stays
// empty: its messages are the conversation's own from that point, so
// nothing is stored twice, and what the model sees as history is simply
// the conversation's messages. Inactive continuations keep their own
// branch points inside them.
import type { ChatMessage } from "./types";

export interface BranchPoint {
  /** 0-based: the continuation shown. */
  at: number;
  count: number;
}

export function branchPoint(m: ChatMessage): BranchPoint | null {
  if (!m.branches || m.branch === undefined || m.branches.length < 2) return null;
  return { at: m.branch, count: m.branches.length };
}

function bare(m: ChatMessage): ChatMessage {
  const { branches: _b, branch: _i, ...rest } = m;
  return rest;
}

/** The head with these alternatives, or without any when fewer than two are left. */
function withBranches(head: ChatMessage, slots: ChatMessage[][], at: number): ChatMessage {
  if (slots.length < 2) return bare(head);
  return { ...head, branches: slots, branch: at };
}

/**
 * A continuation holds nothing lost when it goes: only the same input again
 * and replies that failed or stayed empty (resending after an error).
 */
function worthKeeping(tail: ChatMessage[], next: ChatMessage): boolean {
  if (tail.length === 0) return false;
  if (tail[0].content !== next.content) return true;
  return tail.slice(1).some((m) => (m.content.trim() !== "" && !m.error) || (m.changes?.length ?? 0) > 0);
}

/**
 * The messages with a new continuation starting at `index` with `head`:
 * what was there from `index` on is kept as an alternative (unless nothing
 * would be lost), and the new one is shown.
 */
export function forkMessages(messages: ChatMessage[], index: number, head: ChatMessage): ChatMessage[] {
  const prefix = messages.slice(0, index);
  const tail = messages.slice(index);
  if (tail.length === 0) return [...prefix, bare(head)];
  const old = tail[0];
  const slots = old.branches && old.branch !== undefined ? old.branches.slice() : [[]];
  const shown = old.branch ?? 0;
  const keptTail = [bare(old), ...tail.slice(1)];
  if (worthKeeping(keptTail, head)) slots[shown] = keptTail;
  else slots.splice(shown, 1);
  slots.push([]);
  return [...prefix, withBranches(head, slots, slots.length - 1)];
}

/** Shows continuation `to` of the branch point at `index`; null when there is nothing to switch to. */
export function switchBranch(messages: ChatMessage[], index: number, to: number): ChatMessage[] | null {
  const head = messages[index];
  const p = head ? branchPoint(head) : null;
  if (!p || to === p.at || to < 0 || to >= p.count) return null;
  const slots = head.branches!.slice();
  const target = slots[to];
  if (target.length === 0) return null;
  slots[p.at] = [bare(head), ...messages.slice(index + 1)];
  slots[to] = [];
  return [...messages.slice(0, index), withBranches(target[0], slots, to), ...target.slice(1)];
}

/**
 * Removes the continuation shown from `index` on. At a branch point the
 * newest remaining alternative comes in its place, so withdrawing one
 * continuation does not silently take the others with it.
 */
export function dropContinuation(messages: ChatMessage[], index: number): ChatMessage[] {
  const head = messages[index];
  if (!head) return messages;
  const prefix = messages.slice(0, index);
  const p = branchPoint(head);
  if (!p) return prefix;
  const slots = head.branches!.filter((_, i) => i !== p.at);
  const at = slots.length - 1;
  const next = slots[at];
  slots[at] = [];
  return [...prefix, withBranches(next[0], slots, at), ...next.slice(1)];
}

/** Removes one message; a branch point it carried moves to the message after it. */
export function dropMessage(messages: ChatMessage[], index: number): ChatMessage[] {
  const m = messages[index];
  if (!m) return messages;
  if (!branchPoint(m)) return [...messages.slice(0, index), ...messages.slice(index + 1)];
  const after = messages[index + 1];
  if (!after) return dropContinuation(messages, index);
  return [
    ...messages.slice(0, index),
    { ...after, branches: m.branches, branch: m.branch },
    ...messages.slice(index + 2),
  ];
}

/** Whether a continuation from `index` on holds a compaction summary (switching it away would lose what it folded). */
export function holdsSummary(messages: ChatMessage[], index: number): boolean {
  return messages.slice(index).some((m) => !!m.compaction);
}
