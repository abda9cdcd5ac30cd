import { describe, expect, it } from "vitest";
import { exportMarkdown, groupByDay, planCompaction, stripToolNotes } from "../src/state/conversation";
import { formatDuration, formatElapsed, formatSize, formatTokens, thinkingTitle } from "../src/state/format";
import { contextGauge, estimateTokens } from "../src/state/gauge";
import { emptyLive } from "../src/state/conversation";
import type { ChatMessage, Conversation } from "../src/state/types";

const m = (role: "user" | "assistant", content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: Math.random().toString(36),
  role,
  content,
  createdAt: 100,
  ...extra,
});
const conv = (messages: ChatMessage[]): Conversation => ({
  id: "c",
  title: "标题",
  createdAt: 0,
  updatedAt: 0,
  messages,
});

describe("the context gauge", () => {
  it("estimates wide characters as one token, others as a rounded-up quarter, plus 4 per message", () => {
    // 3 wide + ceil(5/4)=2 + 4 = 9; the failed and folded messages do not count
    const msgs = [
      m("user", "你好吗hello"),
      m("assistant", "x", { error: "boom" }),
      m("user", "yy", { compacted: true }),
    ];
    expect(estimateTokens(msgs)).toBe(9);
  });

  it.each([
    [
      "live usage first",
      [m("assistant", "a", { usage: { promptTokens: 100, completionTokens: 1, totalTokens: 101, cachedTokens: 0 } })],
      25000,
      25000,
      false,
      "warn",
    ],
    [
      "the latest usage of a message",
      [m("assistant", "a", { usage: { promptTokens: 29000, completionTokens: 1, totalTokens: 1, cachedTokens: 0 } })],
      0,
      29000,
      false,
      "critical",
    ],
    [
      "an estimate after a newer compaction",
      [
        m("assistant", "a", { usage: { promptTokens: 29000, completionTokens: 1, totalTokens: 1, cachedTokens: 0 } }),
        m("user", "[compacted-history]\nabcd", {
          compaction: {
            replacedMessages: 1,
            keptMessages: 1,
            tokensBefore: 1,
            tokensAfter: 1,
            freedTokens: 1,
            at: 500,
          },
        }),
      ],
      0,
      1 + 4 + (6 + 4),
      true,
      "ok",
    ],
    ["nothing yet", [], 0, 0, false, "ok"],
  ] as const)("%s", (_n, messages, livePrompt, used, estimated, level) => {
    const live = {
      ...emptyLive(),
      usage: livePrompt
        ? { promptTokens: livePrompt, completionTokens: 0, totalTokens: 0, cachedTokens: 0 }
        : undefined,
    };
    const g = contextGauge(conv([...messages]), live, 32000);
    expect(g.used).toBe(used);
    expect(g.estimated).toBe(estimated);
    expect(g.level).toBe(level);
    expect(g.remaining).toBe(Math.max(0, 32000 - used));
  });
});

describe("compaction's cut", () => {
  const turns = (n: number) =>
    Array.from({ length: n }, (_, i) => [m("user", `q${i}`), m("assistant", `a${i}`)]).flat();
  it.each([
    ["no conversation", undefined, false, "没有正在进行的会话"],
    ["busy", conv(turns(3)), true, "正在生成中，等这一轮结束再压缩"],
    ["empty", conv([m("user", "  ")]), false, "这个对话还没有可以压缩的内容"],
    ["two turns", conv(turns(2)), false, "对话还不够长，至少要 3 轮才能压缩"],
  ] as const)("refuses: %s", (_n, c, busy, error) =>
    expect(planCompaction(c as Conversation | undefined, busy)).toEqual({ error }),
  );

  it("cuts before the second user message from the end", () => {
    const c = conv(turns(4));
    const plan = planCompaction(c, false);
    expect("cut" in plan && plan.cut).toBe(4);
  });
});

describe("texts", () => {
  it.each([
    [0, "0"],
    [-5, "0"],
    [NaN, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [32000, "32.0k"],
    [1_250_000, "1.3M"],
  ])("tokens %d → %s", (n, s) => expect(formatTokens(n)).toBe(s));

  it.each([
    [formatDuration(999), "999 ms"],
    [formatDuration(1500), "1.5 s"],
    [formatElapsed(59_900), "59 秒"],
    [formatElapsed(61_000), "1 分 1 秒"],
    [formatSize(1023), "1023 B"],
    [formatSize(2048), "2 KB"],
    [formatSize(5 * 1024 * 1024), "5.0 MB"],
  ])("%s = %s", (got, want) => expect(got).toBe(want));

  it("removes the tool-call notes from a reply with steps", () => {
    const reply = "先看看。\n\n> 已调用工具 `read`\n\n\n>已调用工具`shell`  \n\n结果如下。\n> 已调用工具 `read` 之后";
    expect(stripToolNotes(reply)).toBe("先看看。\n\n结果如下。\n> 已调用工具 `read` 之后");
    expect(stripToolNotes("> 已调用工具 `read`\n")).toBe("");
  });

  it("exports a conversation as Markdown", () => {
    const md = exportMarkdown(conv([m("user", "问"), m("assistant", "", { error: "超时" })]));
    expect(md).toBe("# 标题\n\n## 你\n\n问\n\n## Mirelko\n\n\n\n> 错误：超时\n");
  });

  it("groups conversations by day, newest first", () => {
    const now = new Date(2024, 5, 10, 12, 0);
    const at = (d: number, h: number) => new Date(2024, 5, d, h).getTime();
    const cs = [
      { ...conv([]), id: "old", updatedAt: at(8, 23) },
      { ...conv([]), id: "y", updatedAt: at(9, 0) },
      { ...conv([]), id: "t1", updatedAt: at(10, 1) },
      { ...conv([]), id: "t2", updatedAt: at(10, 9) },
    ];
    expect(groupByDay(cs, now).map((g) => [g.label, g.items.map((c) => c.id)])).toEqual([
      ["今天", ["t2", "t1"]],
      ["昨天", ["y"]],
      ["更早", ["old"]],
    ]);
  });
});

describe("the reasoning's title", () => {
  it.each([
    [true, undefined, "正在思考…"],
    [false, undefined, "思考过程"],
    [true, 5400, "思考了 5 秒"],
    [false, 12_600, "思考了 13 秒"],
    [true, 200, "思考了 1 秒"],
  ])("streaming %s after %s ms reads %s", (streaming, ms, title) => {
    expect(thinkingTitle(streaming, ms)).toBe(title);
  });
});
