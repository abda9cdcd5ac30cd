// The page's records through the backend: what is written and when, a
// failed save shown and retried, the one-time takeover of local storage,
// and a turn taken up again after a reload.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError, type Bridge } from "../src/api/bridge";
import { boot } from "../src/app/boot";
import type { WireChunk } from "../src/api/generated";
import { Controller } from "../src/state/controller";
import { anyStreamActive } from "../src/state/conversation";
import { HostWriter, RETRY_MS } from "../src/state/host-writer";
import { loadPage } from "../src/state/page-store";
import { initialState } from "../src/state/reducer";
import { IMPORTED_KEY, KEYS } from "../src/state/storage";
import { createStore } from "../src/state/store";
import { CUT_GRACE_MS } from "../src/state/turn-actions";
import type { ChatMessage, Conversation } from "../src/state/types";
import { chunk, deferred, fakeBackend, type Handlers } from "./support/fake-api";

const conv = (id: string, messages: ChatMessage[] = []): Conversation => ({
  id,
  title: id,
  createdAt: 1,
  updatedAt: 1,
  messages,
});

const msg = (id: string, fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: "assistant",
  content: "",
  createdAt: 1,
  ...fields,
});

beforeEach(() => localStorage.clear());

function writerWith(handlers: Handlers, stored: Conversation[] = []) {
  const backend = fakeBackend({ SavePageValue: () => null, DeleteConversations: () => null, ...handlers });
  const notices: string[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const writer = new HostWriter(
    {
      api: backend.api,
      onFailure: (t) => notices.push(t),
      onRecovered: () => notices.push(""),
      setTimer: (run, ms) => timers.push({ run, ms }),
    },
    stored,
  );
  return { writer, backend, notices, timers };
}

describe("saving through the backend", () => {
  it("writes only the conversations that changed, and removes deleted ones and those past 50", async () => {
    const a = conv("a");
    const b = conv("b");
    const { writer, backend } = writerWith({ SaveConversations: () => null }, [a, b]);
    const a2 = { ...a, title: "renamed", messages: [msg("m", { streaming: true, streamId: "s1" })] };
    const extra = Array.from({ length: 50 }, (_, i) => conv(`n${i}`));
    writer.saveConversations([a2, ...extra, b]);
    await writer.settled();
    const save = backend.calls.find((c) => c.op === "SaveConversations")!;
    const [order, changed] = save.args as [string[], Conversation[]];
    expect(order).toHaveLength(50);
    expect(order[0]).toBe("a");
    expect(changed.map((c) => c.id)).toEqual(["a", ...extra.slice(0, 49).map((c) => c.id)]);
    // Saved trimmed: not streaming, but still naming its stream.
    expect(changed[0].messages[0]).toMatchObject({ streaming: false, streamId: "s1" });
    expect(backend.calls.find((c) => c.op === "DeleteConversations")?.args).toEqual([["b"]]);

    backend.calls.length = 0;
    writer.saveConversations([a2, ...extra]);
    await writer.settled();
    expect(backend.calls.find((c) => c.op === "SaveConversations")?.args[1]).toEqual([]);
    expect(backend.calls.some((c) => c.op === "DeleteConversations")).toBe(false);
  });

  it("shows a failed save, retries the newest state with a growing pause, and clears the notice once saved", async () => {
    let failures = 2;
    const { writer, backend, notices, timers } = writerWith({
      SaveConversations: () => {
        if (failures-- > 0) throw new Error("对话「大」有 70.0 MB，超过了单个对话 64.0 MB 的上限，没有保存");
        return null;
      },
    });
    writer.saveConversations([conv("x")]);
    await writer.settled();
    expect(notices).toEqual(["保存失败：对话「大」有 70.0 MB，超过了单个对话 64.0 MB 的上限，没有保存"]);
    expect(writer.failing).toBe(true);
    // A change while waiting is what the retry sends.
    writer.saveConversations([conv("x"), conv("y")]);
    expect(backend.calls).toHaveLength(1);
    timers.shift()!.run();
    await writer.settled();
    timers.shift()!.run();
    await writer.settled();
    expect(RETRY_MS.slice(0, 2)).toEqual([1000, 2000]);
    const calls = backend.calls.filter((c) => c.op === "SaveConversations");
    expect(calls).toHaveLength(3);
    expect(calls[2].args[0]).toEqual(["x", "y"]);
    expect(notices.at(-1)).toBe("");
    expect(writer.failing).toBe(false);
  });

  it("keeps a value that failed unless a newer one came", async () => {
    let fail = true;
    const { writer, backend, timers } = writerWith({
      SavePageValue: () => {
        if (fail) throw new Error("disk full");
        return null;
      },
    });
    writer.saveValue(KEYS.pins, ["p::a"]);
    writer.saveValue(KEYS.models, { p: 1 });
    await writer.settled();
    writer.saveValue(KEYS.pins, ["p::b"]);
    fail = false;
    timers.shift()!.run();
    await writer.settled();
    const saved = backend.calls.filter((c) => c.op === "SavePageValue").slice(1);
    expect(new Map(saved.map((c) => c.args as [string, unknown]))).toEqual(
      new Map<string, unknown>([
        [KEYS.pins, ["p::b"]],
        [KEYS.models, { p: 1 }],
      ]),
    );
    expect(saved).toHaveLength(2);
  });

  it("sends everything waiting at once when the page goes away, not after a reply that will never be read", () => {
    const hung = deferred<null>();
    const { writer, backend } = writerWith({ SavePageValue: () => hung.promise, SaveConversations: () => null });
    writer.saveValue(KEYS.pins, ["p::a"]);
    writer.saveValue(KEYS.models, { p: 1 });
    writer.saveConversations([conv("a")]);
    // The first value's reply never comes; the rest must not wait for it.
    writer.leave();
    const ops = backend.calls.map((c) => c.op);
    expect(ops.filter((op) => op === "SavePageValue")).toHaveLength(2);
    expect(ops).toContain("SaveConversations");
  });
});

describe("loading and the takeover of local storage", () => {
  const stored = { values: { [KEYS.active]: "host" }, conversations: [conv("host")] };

  it("sends what local storage holds once, marks it, and reads the backend afterwards", async () => {
    localStorage.setItem(KEYS.sessions, JSON.stringify([conv("old")]));
    localStorage.setItem(KEYS.active, "old");
    localStorage.setItem(KEYS.settings, JSON.stringify({ apiKey: "sk-x", model: "m" }));
    const backend = fakeBackend({ ImportPageData: () => stored, LoadPageData: () => stored });
    const first = await loadPage(backend.api);
    expect(backend.calls.map((c) => c.op)).toEqual(["ImportPageData"]);
    expect(backend.calls[0].args).toEqual([
      { [KEYS.active]: "old", [KEYS.settings]: { apiKey: "sk-x", model: "m" } },
      [conv("old")],
    ]);
    expect(first.state.activeId).toBe("host");
    expect(first.problem).toBe("");
    expect(localStorage.getItem(IMPORTED_KEY)).not.toBeNull();

    backend.calls.length = 0;
    await loadPage(backend.api);
    expect(backend.calls.map((c) => c.op)).toEqual(["LoadPageData"]);
  });

  it("the start takes the records asked for before its view loaded, and asks the backend once", async () => {
    const backend = fakeBackend({ LoadPageData: () => stored });
    const loading = loadPage(backend.api);
    const ctl = await boot({ api: backend.api } as Bridge, loading);
    expect(backend.calls.map((c) => c.op)).toEqual(["LoadPageData"]);
    expect(ctl.store.getState().activeId).toBe("host");
    expect(ctl.store.getState().conversations.map((c) => c.id)).toEqual(["host"]);
  });

  it("a takeover that fails is offered again and the page starts from what the backend has", async () => {
    localStorage.setItem(KEYS.sessions, JSON.stringify([conv("old")]));
    const backend = fakeBackend({
      ImportPageData: () => {
        throw new Error("无法确定配置目录");
      },
      LoadPageData: () => ({ ...stored, problems: ["/c/page/conversations/bad.json: 不是对话记录"] }),
    });
    const page = await loadPage(backend.api);
    expect(page.problem).toBe("读取保存的记录失败：无法确定配置目录");
    expect(page.state.conversations.map((c) => c.id)).toEqual(["host"]);
    expect(localStorage.getItem(IMPORTED_KEY)).toBeNull();

    // Files the backend could not read are named.
    localStorage.setItem(IMPORTED_KEY, "1");
    expect((await loadPage(backend.api)).problem).toBe("有记录无法读取：/c/page/conversations/bad.json: 不是对话记录");
  });
});

describe("a turn a reload cut off", () => {
  function reloaded(handlers: Handlers, stream = true) {
    const cut = conv("c", [msg("u", { role: "user", content: "问题" }), msg("a", { streamId: "s1", content: "" })]);
    const settings = { ...initialState().settings, stream };
    const store = createStore(initialState({ conversations: [cut], activeId: "c", settings }), (f) => f());
    const backend = fakeBackend(handlers);
    const ctl = new Controller({ store, api: backend.api, now: () => 5000 });
    const reply = () => store.getState().conversations[0].messages[1];
    return { ctl, store, backend, reply };
  }
  const delta = (seq: number, text: string): WireChunk => chunk("s1", { delta: text, seq });

  it("replays what it missed, keeps the live chunks in order without copies, and ends with the turn", async () => {
    const replay = deferred<unknown>();
    const end = deferred<string>();
    const { ctl, store, reply } = reloaded({ ReplayStream: () => replay.promise, AwaitStream: () => end.promise });
    const resumed = ctl.turns.resumeTurns();
    expect(reply().streaming).toBe(true);
    expect(anyStreamActive(store.getState())).toBe(true); // the stop button works on it

    const step = chunk("s1", { step: { index: 1, tool: "read" } as never, seq: 2 });
    // Live chunks arrive before the replay: one it also holds, one it does not.
    ctl.onChunks([step, delta(3, "三")]);
    replay.resolve({
      id: "s1",
      known: true,
      running: true,
      chunks: [delta(1, "一"), step],
      last: 2,
      result: "",
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(reply().content).toBe("一三");
    ctl.onChunks([delta(4, "四"), chunk("s1", { done: true, seq: 5 })]);
    end.resolve("");
    await resumed;
    expect(reply().content).toBe("一三四");
    expect(reply().steps).toHaveLength(1);
    expect(reply().streaming).toBe(false);
    expect(reply().streamId).toBeUndefined();
    expect(anyStreamActive(store.getState())).toBe(false);
  });

  it.each([
    ["finished while the page was away", { known: true, running: false, result: "canceled" }, "（已停止）", ""],
    [
      "without streamed text, finished while the page was away",
      { known: true, running: false, result: "整段回答。" },
      "整段回答。",
      "",
    ],
    [
      "forgotten by a backend that started again",
      { known: false, running: false, result: "" },
      "",
      "这一轮已不在运行，回答没有保留下来（程序可能重新启动过）",
    ],
  ])("a turn %s", async (name, replay, content, error) => {
    const { ctl, reply, backend } = reloaded(
      {
        ReplayStream: () => ({ id: "s1", chunks: [], last: 0, ...replay }),
        AwaitStream: () => "error: 这一轮已不在运行，回答没有保留下来（程序可能重新启动过）",
      },
      !name.startsWith("without streamed text"),
    );
    await ctl.turns.resumeTurns();
    expect(reply().content).toBe(content);
    expect(reply().error ?? "").toBe(error);
    expect(reply().streamId).toBeUndefined();
    expect(backend.calls.some((c) => c.op === "AwaitStream")).toBe(!replay.known);
  });

  it("a turn starts once it is stored with its stream, and a call cut off by leaving the page ends nothing", async () => {
    const call = deferred<string>();
    const written = deferred<void>();
    const saves: Conversation[][] = [];
    const store = createStore(initialState({ conversations: [conv("c")], activeId: "c" }), (f) => f());
    const backend = fakeBackend({ AskStream: () => call.promise });
    const ctl = new Controller({
      store,
      api: backend.api,
      saveNow: () => saves.push(store.getState().conversations),
      saved: () => written.promise,
    });
    const turn = ctl.turns.sendFromComposer("问题");
    expect(saves).toHaveLength(1);
    const streamId = saves[0][0].messages[1].streamId;
    expect(streamId).toBeTruthy();
    await new Promise((r) => setTimeout(r, 0));
    expect(backend.calls).toHaveLength(0);
    written.resolve();
    await new Promise((r) => setTimeout(r, 0));
    // Naming the stream's conversation for the approvals' rules goes with it.
    expect(backend.calls.map((c) => c.op).filter((op) => op !== "SetConversation")).toEqual(["AskStream"]);
    ctl.turns.leaving();
    call.resolve("error: Failed to fetch");
    await turn;
    const reply = store.getState().conversations[0].messages[1];
    expect(reply.error).toBeUndefined();
    expect(reply.streamId).toBe(streamId);
  });
  describe("a call cut off on the way, before the page hears that it is going away", () => {
    afterEach(() => vi.useRealTimers());
    async function cutTurn(handlers: Handlers, leave: boolean) {
      vi.useFakeTimers();
      const store = createStore(initialState({ conversations: [conv("c")], activeId: "c" }), (f) => f());
      const backend = fakeBackend({
        AskStream: () => Promise.reject(new TransportError("Failed to fetch")),
        ...handlers,
      });
      const ctl = new Controller({ store, api: backend.api });
      const turn = ctl.turns.sendFromComposer("问题");
      await vi.advanceTimersByTimeAsync(0);
      const streamId = store.getState().conversations[0].messages[1].streamId as string;
      if (leave) ctl.turns.leaving();
      ctl.onChunks([chunk(streamId, { delta: "接着说完。", seq: 1 })]);
      await vi.advanceTimersByTimeAsync(CUT_GRACE_MS);
      await turn;
      return { reply: store.getState().conversations[0].messages[1], backend, streamId };
    }

    it("ends nothing when the page goes away within the grace", async () => {
      const { reply, backend, streamId } = await cutTurn({}, true);
      expect(reply.error).toBeUndefined();
      expect(reply.streamId).toBe(streamId);
      expect(backend.calls.some((c) => c.op === "AwaitStream")).toBe(false);
    });

    it.each([
      ["follows the turn to its end when the backend still runs it", () => "", "接着说完。", undefined],
      [
        "shows the failure when the backend cannot be reached either",
        () => Promise.reject(new TransportError("Failed to fetch")),
        "接着说完。",
        "Failed to fetch",
      ],
    ])("%s", async (_name, awaitStream, content, error) => {
      const { reply, streamId } = await cutTurn({ AwaitStream: awaitStream }, false);
      expect(reply.content).toBe(content);
      expect(reply.error).toBe(error);
      expect(reply.streaming).toBe(false);
      // A reply whose end is unknown still names its stream for the next page.
      expect(reply.streamId).toBe(error ? streamId : undefined);
    });
  });
});
