// The sidebar's search over 200 conversations of 200 messages (~16 MB of
// text): the first query folds every message once, later ones reuse that.
// Run: npx vitest bench --run bench/search.bench.ts
import { bench, describe } from "vitest";
import { findInMessages, searchConversations } from "../src/state/search";
import type { ChatMessage, Conversation } from "../src/state/types";

const words = ["解析器", "Parser", "数据库", "migration", "测试失败", "pytest", "修复", "缓存", "LRU", "并发"];
function text(seed: number): string {
  let s = "";
  for (let i = 0; s.length < 400; i++) s += words[(seed * 7 + i * 3) % words.length] + (i % 5 === 0 ? "。\n" : " ");
  return s;
}
const conversations: Conversation[] = Array.from({ length: 200 }, (_, c) => ({
  id: `c${c}`,
  title: `对话 ${c}`,
  createdAt: c,
  updatedAt: c,
  messages: Array.from(
    { length: 200 },
    (_, m): ChatMessage => ({
      id: `c${c}m${m}`,
      role: m % 2 ? "assistant" : "user",
      content: text(c * 200 + m),
      createdAt: m,
    }),
  ),
}));

describe("search over 200 × 200 messages", () => {
  // A fresh copy of the messages each round, so the folding is measured.
  bench(
    "first query (folds every message)",
    () => {
      searchConversations(
        conversations.map((c) => ({ ...c, messages: c.messages.map((m) => ({ ...m })) })),
        "测试",
      );
    },
    { iterations: 5 },
  );
  bench("a later query, common word", () => {
    searchConversations(conversations, "pytest");
  });
  bench("a later query, no match", () => {
    searchConversations(conversations, "不存在的内容");
  });
  bench("find within one conversation", () => {
    findInMessages(conversations[0].messages, "缓存");
  });
});
