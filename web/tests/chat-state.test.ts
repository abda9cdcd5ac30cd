import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CompactionOutcome } from "../src/api/generated";
import { historyOf } from "../src/state/conversation";
import { Controller } from "../src/state/controller";
import { initialState, reducer, type Action } from "../src/state/reducer";
import { createStore } from "../src/state/store";
import { UNDO_DELETE_MS } from "../src/state/turn-actions";
import type { AppState, ChatMessage, Conversation } from "../src/state/types";
import { msg } from "./support/chat";
import { chunk, deferred, fakeBackend, type Handlers } from "./support/fake-api";

const conv = (id: string, messages: ChatMessage[] = [], updatedAt = 1): Conversation => ({
  id,
  title: "新对话",
  createdAt: 1,
  updatedAt,
  messages,
});

function run(state: AppState, ...actions: Action[]): AppState {
  return actions.reduce(reducer, state);
}

const startTurn = (convId: string, streamId: string, text = "hi"): Action => ({
  type: "turn/start",
  convId,
  streamId,
  text,
  attachments: [],
  userMsgId: `u-${streamId}`,
  assistantMsgId: `a-${streamId}`,
  now: 1000,
  fromComposer: true,
});

describe("chunk routing", () => {
  const base = run(initialState({ conversations: [conv("c1"), conv("c2")], activeId: "c1" }), startTurn("c1", "s1"));

  it("sends each kind of chunk to the live state and the routed message", () => {
    const step = {
      index: 1,
      tool: "read",
      input: "{}",
      output: "x",
      err: "",
      durationMs: 3,
      outputBytes: 1,
      truncated: false,
    };
    const s = run(base, {
      type: "chunks",
      chunks: [
        chunk("s1", { delta: "Hel" }),
        chunk("s1", { reasoning: "think" }),
        chunk("s1", { step }),
        chunk("s1", { todos: [{ content: "a", status: "pending" }] }),
        chunk("s1", { approval: { id: "ap-1", tool: "shell", input: "ls" } }),
        chunk("s1", { compress: { droppedToolResults: 1, tokensBefore: 9, tokensAfter: 5, compressed: false } }),
        chunk("s1", {
          subagent: { name: "w1", status: "running", report: "", rounds: 0, elapsedMs: 0, started: "", finished: "" },
        }),
        chunk("s1", { delta: "lo" }),
      ],
    });
    const m = s.conversations[0].messages[1];
    expect(m).toMatchObject({ content: "Hello", reasoning: "think", streaming: true });
    expect(m.steps).toHaveLength(1);
    const live = s.live.c1;
    expect(live.steps).toHaveLength(1);
    expect(live.todos).toHaveLength(1);
    expect(live.approval?.id).toBe("ap-1");
    expect(live.compression).toBeUndefined(); // only a compression that happened is kept
    expect(Object.keys(live.subagents)).toEqual(["w1"]);
    expect(s.conversations[1]).toBe(base.conversations[1]);
  });

  it("times the reasoning from its first chunk to the answer's first text", () => {
    const at = (now: number, ...chunks: ReturnType<typeof chunk>[]): Action => ({ type: "chunks", chunks, now });
    const s = run(
      base,
      at(2000, chunk("s1", { reasoning: "先读" })),
      at(4000, chunk("s1", { reasoning: "文件" })),
      at(5000, chunk("s1", { delta: "\n" })), // blank text is not the answer yet
      at(7400, chunk("s1", { delta: "答案" })),
      at(9000, chunk("s1", { reasoning: "再想想" }), chunk("s1", { delta: "补充" })),
    );
    expect(s.conversations[0].messages[1]).toMatchObject({ content: "\n答案补充", reasoningMs: 5400 });
    // A reply without reasoning, or reasoning with no answer yet, has no time.
    const plain = run(base, at(3000, chunk("s1", { delta: "直接回答" })));
    expect(plain.conversations[0].messages[1].reasoningMs).toBeUndefined();
    const thinking = run(base, at(3000, chunk("s1", { reasoning: "想" })));
    expect(thinking.conversations[0].messages[1].reasoningMs).toBeUndefined();
  });

  it("drops chunks of ids the page did not issue, and message updates after the call returned", () => {
    const foreign = run(base, {
      type: "chunks",
      chunks: [chunk("skill-install", { reasoning: "下载中" }), chunk("", { delta: "x" })],
    });
    expect(foreign).toBe(base);

    const finished = run(base, {
      type: "turn/finish",
      streamId: "s1",
      result: { kind: "stream", text: "" },
      now: 2000,
    });
    const late = run(finished, {
      type: "chunks",
      chunks: [
        chunk("s1", {
          delta: "late",
          subagent: {
            name: "w2",
            status: "completed",
            report: "r",
            rounds: 2,
            elapsedMs: 0,
            started: "",
            finished: "",
          },
        }),
      ],
    });
    expect(late.conversations[0].messages[1].content).toBe("");
    expect(late.live.c1.subagents.w2.status).toBe("completed"); // the conversation route stays
  });

  it.each([
    ["stopped before any text", { kind: "stream", text: "canceled" }, "", { content: "（已停止）" }],
    ["stopped after some text", { kind: "stream", text: "canceled" }, "partial", { content: "partial" }],
    ["a streamed failure", { kind: "stream", text: "error:  upstream 502" }, "", { error: "upstream 502" }],
    ["a whole reply", { kind: "ask", text: "answer" }, "", { content: "answer" }],
    ["a rejected call", { kind: "rejected", text: "host gone" }, "", { error: "host gone" }],
  ] as const)("ends the turn on %s", (_name, result, delta, expected) => {
    const s = run(
      base,
      { type: "chunks", chunks: delta ? [chunk("s1", { delta })] : [] },
      {
        type: "chunks",
        chunks: [chunk("s1", { usage: { promptTokens: 10, completionTokens: 5, totalTokens: 15, cachedTokens: 0 } })],
      },
      { type: "turn/finish", streamId: "s1", result, now: 4000 },
    );
    const m = s.conversations[0].messages[1];
    expect(m).toMatchObject({ ...expected, streaming: false, elapsedMs: 3000 });
    expect(m.usage?.totalTokens).toBe(15);
    // The message takes no more chunks; the route waits for the final chunk.
    expect(s.streams).toEqual({ s1: { convId: "c1", msgId: "a-s1", done: true } });
  });

  it("forgets a route once both its call and its stream have ended, or its conversation is deleted", () => {
    const finish: Action = { type: "turn/finish", streamId: "s1", result: { kind: "stream", text: "" }, now: 2000 };
    const final: Action = { type: "chunks", chunks: [chunk("s1", { done: true, changes: [] })] };
    // The final chunk first, as both hosts deliver it, then the call's result.
    expect(run(base, final).streams.s1).toEqual({ convId: "c1", msgId: "a-s1", done: false });
    expect(run(base, final, finish).streams).toEqual({});
    // The result first: the route stays for the final chunk, which the live state still takes.
    const late = run(base, finish, final);
    expect(late.streams).toEqual({});
    expect(late.live.c1.changes).toEqual([]);
    expect(run(late, { type: "chunks", chunks: [chunk("s1", { reasoning: "stray" })] })).toBe(late);
    // A stopped turn ends the same way.
    const stopped: Action = { ...finish, result: { kind: "stream", text: "canceled" } };
    expect(run(base, final, stopped).streams).toEqual({});
    // A deleted conversation takes its ended routes with it, and only its own.
    const two = run(base, startTurn("c2", "s2"), finish);
    const deleted = run(two, { type: "conv/delete", id: "c1" });
    expect(Object.keys(deleted.streams)).toEqual(["s2"]);
    expect(
      run(two, { type: "chunks", chunks: [chunk("s2", { done: true })] }, { ...finish, streamId: "s2" }).streams,
    ).toEqual({ s1: { convId: "c1", msgId: "a-s1", done: true } });
  });
});

describe("conversations", () => {
  it("refuses to delete a conversation that is generating", () => {
    const s = run(initialState({ conversations: [conv("c1"), conv("c2")], activeId: "c1" }), startTurn("c1", "s1"));
    expect(run(s, { type: "conv/delete", id: "c1" })).toBe(s);
    expect(run(s, { type: "conv/clearAll" })).toBe(s);
    const after = run(s, { type: "conv/delete", id: "c2" });
    expect(after.conversations.map((c) => c.id)).toEqual(["c1"]);
  });

  it("restores a deleted conversation whole, where it was, until the offer is withdrawn", () => {
    const entry = { id: "q1", text: "排队的一条", attachments: [] };
    const s = run(
      initialState({
        conversations: [conv("c1"), conv("c2", [msg("m1", "user", "留着我")]), conv("c3")],
        activeId: "c2",
        queues: { c2: [entry] },
      }),
      startTurn("c2", "s1"),
      { type: "turn/finish", streamId: "s1", result: { kind: "stream", text: "" }, now: 2000 },
      { type: "conv/delete", id: "c2" },
    );
    expect(s.conversations.map((c) => c.id)).toEqual(["c1", "c3"]);
    expect(s.activeId).toBe("c1");
    const back = run(s, { type: "conv/open", id: "c3" }, { type: "conv/restore", id: "c2" });
    expect(back.conversations.map((c) => c.id)).toEqual(["c1", "c2", "c3"]);
    expect(back.conversations[1].messages.map((m) => m.content)).toEqual(["留着我", "hi", ""]);
    expect(back.activeId).toBe("c2"); // it was open when deleted
    expect(back.queues.c2).toEqual([entry]);
    expect(back.live.c2).toBe(s.lastDeleted!.live);
    expect(back.lastDeleted).toBeNull();
    // Only the last deletion is offered, and not once withdrawn or cleared.
    const two = run(s, { type: "conv/delete", id: "c3" });
    expect(run(two, { type: "conv/restore", id: "c2" })).toBe(two);
    expect(
      run(s, { type: "conv/forgetDeleted", id: "c2" }, { type: "conv/restore", id: "c2" }).conversations,
    ).toHaveLength(2);
    expect(run(s, { type: "conv/forgetDeleted", id: "c9" }).lastDeleted).toBe(s.lastDeleted);
    expect(run(s, { type: "conv/clearAll" }).lastDeleted).toBeNull();
  });

  it("withdraws the offer to restore after a few seconds and saves what it restores", () => {
    vi.useFakeTimers();
    try {
      const saved: string[][] = [];
      const store = createStore(initialState({ conversations: [conv("c1"), conv("c2")], activeId: "c1" }), (f) => f());
      const ctl = new Controller({
        store,
        api: fakeBackend({}).api,
        saveNow: () => saved.push(store.getState().conversations.map((c) => c.id)),
      });
      ctl.turns.deleteConversation("c1");
      ctl.turns.restoreConversation("c1");
      expect(saved).toEqual([["c2"], ["c1", "c2"]]);
      ctl.turns.deleteConversation("c2");
      vi.advanceTimersByTime(UNDO_DELETE_MS - 1);
      expect(store.getState().lastDeleted?.conv.id).toBe("c2");
      vi.advanceTimersByTime(1);
      expect(store.getState().lastDeleted).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reuses an empty conversation for a new one, and titles from the first message", () => {
    const s = run(initialState({ conversations: [conv("c1", [msg("m", "user", "x")]), conv("c2")] }), {
      type: "conv/new",
      id: "c3",
      now: 5,
    });
    expect(s.conversations).toHaveLength(2);
    expect(s.activeId).toBe("c2");
    const titled = run(
      s,
      startTurn("c2", "s1", "  a   very\n\nlong first line that goes on past thirty-two characters "),
    );
    expect(titled.conversations[1].title).toBe("a very long first line that goes");
  });
});

describe("compaction", () => {
  const twoTurns = [
    msg("u1", "user", "a"),
    msg("a1", "assistant", "b"),
    msg("u2", "user", "c"),
    msg("a2", "assistant", "d"),
  ];
  const threeTurns = [...twoTurns, msg("u3", "user", "e"), msg("a3", "assistant", "f")];
  const outcome: CompactionOutcome = {
    summary: "[compacted-history]\nsummary",
    marker: "[compacted-history]",
    replacedMessages: 2,
    keptMessages: 4,
    tokensBefore: 100,
    tokensAfter: 40,
    freedTokens: 60,
    compacted: true,
  };

  function setup(messages: ChatMessage[], handlers: Handlers = {}) {
    const store = createStore(
      initialState({
        conversations: [conv("c1", messages)],
        activeId: "c1",
        settings: { ...initialState().settings, stream: false },
      }),
      (f) => f(),
    );
    const backend = fakeBackend({ CompactContext: () => outcome, ...handlers });
    return { store, backend, ctl: new Controller({ store, api: backend.api }) };
  }

  it("is refused with two user turns", async () => {
    const { ctl, backend } = setup(twoTurns);
    expect(await ctl.turns.compact()).toBe("对话还不够长，至少要 3 轮才能压缩");
    expect(backend.calls).toEqual([]);
  });

  it("folds the earlier messages; the summary is sent as history and they are not; undo restores", async () => {
    const { ctl, store, backend } = setup(threeTurns);
    expect(await ctl.turns.compact()).toBe("");
    expect(backend.calls[0].args[1]).toBe(2);
    const c = store.getState().conversations[0];
    expect(c.messages.map((m) => m.id).slice(0, 2)).toEqual(["u1", "a1"]);
    expect(c.messages[2]).toMatchObject({ role: "user", content: outcome.summary, compaction: { freedTokens: 60 } });
    expect(c.messages.filter((m) => m.compacted).map((m) => m.id)).toEqual(["u1", "a1"]);
    expect(historyOf(c.messages).map((h) => h.content)).toEqual([outcome.summary, "c", "d", "e", "f"]);

    ctl.turns.undoCompaction();
    const undone = store.getState().conversations[0].messages;
    expect(undone.map((m) => m.id)).toEqual(threeTurns.map((m) => m.id));
    expect(undone.some((m) => m.compacted)).toBe(false);
  });

  it("reports an outcome that compacted nothing on the placeholder", async () => {
    const { ctl, store } = setup(threeTurns, {
      CompactContext: () => ({ ...outcome, compacted: false, note: "尚未配置模型，无法压缩上下文。" }),
    });
    expect(await ctl.turns.compact()).toBe("尚未配置模型，无法压缩上下文。");
    const placeholder = store.getState().conversations[0].messages[2];
    expect(placeholder).toMatchObject({ error: "尚未配置模型，无法压缩上下文。", streaming: false, compacting: false });
  });
});

describe("sending and the queue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("queues a message sent while another conversation generates, and sends it there afterwards", async () => {
    const turns: { id: string; prompt: string; history: unknown[]; done: ReturnType<typeof deferred<string>> }[] = [];
    const backend = fakeBackend({
      AskStream: (id: string, prompt: string, _i: unknown, _f: unknown, history: unknown[]) => {
        const done = deferred<string>();
        turns.push({ id, prompt, history, done });
        return done.promise;
      },
    });
    const store = createStore(
      initialState({
        conversations: [conv("c1"), conv("c2", [msg("x", "user", "old"), msg("y", "assistant", "reply")])],
        activeId: "c1",
      }),
      (f) => f(),
    );
    const ctl = new Controller({ store, api: backend.api });

    const first = ctl.turns.sendFromComposer("in c1");
    store.dispatch({ type: "conv/open", id: "c2" });
    await ctl.turns.sendFromComposer("for c2");
    expect(turns).toHaveLength(1);
    expect(store.getState().queues.c2.map((q) => q.text)).toEqual(["for c2"]);
    store.dispatch({ type: "conv/open", id: "c1" });

    ctl.onChunks([chunk(turns[0].id, { delta: "ok" }), chunk(turns[0].id, { done: true })]);
    turns[0].done.resolve("");
    await vi.waitFor(() => expect(turns).toHaveLength(2));
    expect(turns[1].prompt).toBe("for c2");
    expect(turns[1].history).toEqual([
      { role: "user", content: "old" },
      { role: "assistant", content: "reply" },
    ]);
    const s = store.getState();
    expect(s.activeId).toBe("c1"); // the open conversation stays open
    expect(s.queues.c2).toBeUndefined();
    expect(s.conversations.find((c) => c.id === "c2")!.messages.map((m) => m.content)).toEqual([
      "old",
      "reply",
      "for c2",
      "",
    ]);
    ctl.onChunks([chunk(turns[1].id, { done: true })]);
    turns[1].done.resolve("");
    await first;
  });

  it("finishes a turn whose final chunk arrives after the call returned, without losing it", async () => {
    let streamId = "";
    const call = deferred<string>();
    const backend = fakeBackend({
      AskStream: (id: string) => {
        streamId = id;
        return call.promise;
      },
    });
    const store = createStore(initialState(), (f) => f());
    const ctl = new Controller({ store, api: backend.api });
    const turn = ctl.turns.sendFromComposer("hello");
    call.resolve("");
    await Promise.resolve();
    ctl.onChunks([chunk(streamId, { delta: "late text" }), chunk(streamId, { done: true })]);
    await turn;
    const m = store.getState().conversations[0].messages[1];
    expect(m).toMatchObject({ content: "late text", streaming: false });
  });
});
