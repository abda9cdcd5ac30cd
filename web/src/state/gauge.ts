// The context gauge: how much of the model's window the conversation uses.
import { eligibleMessages } from "./conversation";
import type { ChatMessage, Conversation, LiveState } from "./types";

export const DEFAULT_CONTEXT_TOKENS = 32000;

/** Wide characters count one token each, others a quarter, plus 4 per message. */
export function estimateTokens(messages: ChatMessage[]): number {
  let total = 0;
  for (const m of eligibleMessages(messages)) {
    let wide = 0;
    let narrow = 0;
    for (const ch of m.content) {
      if ((ch.codePointAt(0) ?? 0) >= 11904) wide++;
      else narrow++;
    }
    total += wide + Math.ceil(narrow / 4) + 4;
  }
  return total;
}

export interface Gauge {
  limit: number;
  used: number;
  estimated: boolean;
  hasUsage: boolean;
  remaining: number;
  ratio: number;
  level: "ok" | "warn" | "critical";
}

export function contextGauge(conv: Conversation | undefined, live: LiveState | undefined, limit: number): Gauge {
  const messages = conv?.messages ?? [];
  let used = 0;
  let estimated = false;
  if (live?.usage && live.usage.promptTokens > 0) {
    used = live.usage.promptTokens;
  } else {
    let lastUsage: ChatMessage | undefined;
    let lastCompactionAt = -1;
    for (const m of messages) {
      if (m.usage) lastUsage = m;
      if (m.compaction && m.compaction.at > lastCompactionAt) lastCompactionAt = m.compaction.at;
    }
    const usageAt = lastUsage ? lastUsage.createdAt + (lastUsage.elapsedMs ?? 0) : -1;
    if (lastCompactionAt >= 0 && lastCompactionAt > usageAt) {
      used = estimateTokens(messages);
      estimated = true;
    } else if (lastUsage?.usage) {
      used = (lastUsage.lastUsage ?? lastUsage.usage).promptTokens;
    }
  }
  const ratio = limit > 0 ? Math.min(1, used / limit) : 0;
  return {
    limit,
    used,
    estimated,
    hasUsage: used > 0,
    remaining: Math.max(0, limit - used),
    ratio,
    level: ratio >= 0.9 ? "critical" : ratio >= 0.7 ? "warn" : "ok",
  };
}
