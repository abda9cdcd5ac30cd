// Pure rules over conversations: what is sent as history, titles, busy
// state, compaction's cut, export and the day groups of the sidebar.
import type { HistoryTurn } from "../api/generated";
import { head } from "./format";
import { newId } from "./ids";
import type { AppState, ChatMessage, Conversation, LiveState } from "./types";

export const DEFAULT_TITLE = "新对话";
export const COMPACTED_MARKER = "[compacted-history]";

export function newConversation(now: number, id = newId()): Conversation {
  return { id, title: DEFAULT_TITLE, createdAt: now, updatedAt: now, messages: [] };
}

export function emptyLive(startedAt = 0): LiveState {
  return { steps: [], reasoning: "", startedAt, changes: [], todos: [], subagents: {} };
}

/** Messages that count as conversation: not blank, not failed, not folded. */
export function eligibleMessages(messages: ChatMessage[]): ChatMessage[] {
  return messages.filter((m) => m.content.trim() !== "" && !m.error && !m.compacted);
}

export function historyOf(messages: ChatMessage[]): HistoryTurn[] {
  return eligibleMessages(messages).map((m) => ({ role: m.role, content: m.content }));
}

export function titleFor(text: string, firstAttachment?: string): string {
  const t = text.replace(/\s+/g, " ").trim();
  if (t) return head(t, 32);
  if (firstAttachment) return head(firstAttachment, 32);
  return DEFAULT_TITLE;
}

/** A call of a stream is outstanding. */
export function anyStreamActive(s: Pick<AppState, "streams">): boolean {
  return Object.values(s.streams).some((r) => !r.done);
}

/** A call of a stream into this conversation is outstanding. */
export function isBusy(s: Pick<AppState, "streams">, convId: string): boolean {
  if (!convId) return false;
  return Object.values(s.streams).some((r) => !r.done && r.convId === convId);
}

export function findConversation(s: Pick<AppState, "conversations">, id: string): Conversation | undefined {
  return s.conversations.find((c) => c.id === id);
}

export type CompactionPlan = { error: string } | { cut: number; eligible: ChatMessage[] };

/** Where compaction inserts its summary, or why it cannot run. */
export function planCompaction(conv: Conversation | undefined, busy: boolean): CompactionPlan {
  if (!conv) return { error: "没有正在进行的会话" };
  if (busy) return { error: "正在生成中，等这一轮结束再压缩" };
  const eligible = eligibleMessages(conv.messages);
  if (eligible.length === 0) return { error: "这个对话还没有可以压缩的内容" };
  let seen = 0;
  let second: ChatMessage | undefined;
  for (let i = eligible.length - 1; i >= 0; i--) {
    if (eligible[i].role === "user" && !eligible[i].compacted) {
      seen++;
      if (seen === 2) {
        second = eligible[i];
        break;
      }
    }
  }
  if (!second || second === eligible[0]) return { error: "对话还不够长，至少要 3 轮才能压缩" };
  const cut = conv.messages.indexOf(second);
  if (cut <= 0) return { error: "这个对话还没有可以压缩的内容" };
  return { cut, eligible };
}

/** The nearest user message at or before `msgId`. */
export function resendSource(conv: Conversation, msgId: string): number {
  const at = conv.messages.findIndex((m) => m.id === msgId);
  for (let i = at; i >= 0; i--) if (conv.messages[i].role === "user") return i;
  return -1;
}

export function exportMarkdown(conv: Conversation): string {
  const lines = [`# ${conv.title}`, ""];
  for (const m of conv.messages) {
    lines.push(m.role === "user" ? "## 你" : "## Mirelko", "", m.content, "");
    if (m.error) lines.push(`> 错误：${m.error}`, "");
  }
  return lines.join("\n");
}

export function exportFileName(now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `mirelko-${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.md`;
}

export type DayGroup = "今天" | "昨天" | "更早";

/** Conversations newest first, in the sidebar's day groups. */
export function groupByDay(conversations: Conversation[], now: Date): { label: DayGroup; items: Conversation[] }[] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  const sorted = [...conversations].sort((a, b) => b.updatedAt - a.updatedAt);
  const groups: { label: DayGroup; items: Conversation[] }[] = [
    { label: "今天", items: [] },
    { label: "昨天", items: [] },
    { label: "更早", items: [] },
  ];
  for (const c of sorted) {
    const g = c.updatedAt >= midnight ? 0 : c.updatedAt >= yesterday ? 1 : 2;
    groups[g].items.push(c);
  }
  return groups.filter((g) => g.items.length > 0);
}

/** The reply without the tool-call notes the engine writes into it. */
export function stripToolNotes(text: string): string {
  const kept = text.split("\n").filter((l) => !/^\s*>\s*已调用工具\s*`[^`]+`\s*$/.test(l));
  return kept
    .join("\n")
    .replace(/\n[ \t]*(\n[ \t]*)+\n/g, "\n\n")
    .trim();
}

/** The summary text without its leading marker. */
export function summaryBody(content: string): string {
  return content.startsWith(COMPACTED_MARKER) ? content.slice(COMPACTED_MARKER.length).replace(/^\s+/, "") : content;
}
