import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Step } from "../src/api/generated";
import { initialState } from "../src/state/reducer";
import { persistedRows, watchPersisted } from "../src/state/persist";
import { watchSaves } from "../src/state/saver";
import {
  cacheValid,
  conversationsFrom,
  KEYS,
  loadConversations,
  loadModelCache,
  loadPins,
  loadSettings,
  normaliseProviders,
  togglePin,
  trimForSave,
} from "../src/state/storage";
import { createStore } from "../src/state/store";
import type { ChatMessage, Conversation } from "../src/state/types";

const step = (i: number, output = "out", input = "{}"): Step => ({
  index: i,
  tool: "shell",
  input,
  output,
  err: "",
  durationMs: 1,
  outputBytes: new TextEncoder().encode(output).length,
  truncated: false,
});

beforeEach(() => localStorage.clear());

describe("saving conversations", () => {
  it("trims what it stores and keeps the trimmed form stable across reloads", () => {
    const longOut = "o".repeat(1000);
    const longIn = "参".repeat(350);
    const steps = Array.from({ length: 45 }, (_, i) => step(i + 1));
    steps[5] = step(6, longOut, longIn);
    const reply: ChatMessage = {
      id: "a",
      role: "assistant",
      content: "done",
      createdAt: 1,
      streaming: true,
      steps,
      changes: [
        {
          path: "/w/a.txt",
          display: "a.txt",
          kind: "edited",
          added: 1,
          removed: 0,
          linesBefore: 1,
          linesAfter: 2,
          preview: [{ kind: "add", oldNo: 0, newNo: 2, text: "x" }],
        },
      ],
    };
    const many: ChatMessage[] = Array.from({ length: 210 }, (_, i) => ({
      id: `m${i}`,
      role: "user",
      content: `${i}`,
      createdAt: i,
    }));
    const convs: Conversation[] = [
      { id: "c0", title: "t", createdAt: 1, updatedAt: 1, messages: [...many, reply] },
      ...Array.from({ length: 55 }, (_, i) => ({
        id: `c${i + 1}`,
        title: "t",
        createdAt: 1,
        updatedAt: 1,
        messages: [],
      })),
    ];
    // Saved, then read back as a reload does.
    const once = conversationsFrom(JSON.parse(JSON.stringify(trimForSave(convs))));
    expect(once).toHaveLength(50);
    expect(once[0].messages).toHaveLength(200);
    const saved = once[0].messages[199];
    expect(saved.streaming).toBe(false);
    expect(saved.steps).toHaveLength(40);
    expect(saved.steps![0].input).toBe(
      `（已省略较早的 5 步） ${longIn.slice(0, 300)}…（参数过长，已截断；共 350 字符）`,
    );
    expect(saved.steps![0].output).toBe(`${"o".repeat(400)}\n…（已保存前 400 字符，完整输出 1000 字节）`);
    expect(saved.changes![0].preview).toEqual([]);
    expect(convs[0].messages[210].steps).toHaveLength(45); // memory stays whole

    expect(conversationsFrom(JSON.parse(JSON.stringify(trimForSave(once))))).toEqual(once);
  });

  it("treats bad stored values as absent", () => {
    localStorage.setItem(
      KEYS.sessions,
      JSON.stringify([
        { id: 1, messages: [] },
        { id: "ok", messages: [null, { id: "m", role: "user", content: 5 }] },
        { id: "x" },
        "junk",
      ]),
    );
    localStorage.setItem(KEYS.settings, '{"theme":"purple","stream":"yes","model":"m1","contextTokens":"big"}');
    expect(loadConversations()).toEqual([
      {
        id: "ok",
        title: "新对话",
        createdAt: 0,
        updatedAt: 0,
        messages: [{ id: "m", role: "user", content: "", createdAt: 0 }],
      },
    ]);
    expect(loadSettings()).toMatchObject({ theme: "dark", stream: true, model: "m1" });
    expect(loadSettings().contextTokens).toBeUndefined();
    localStorage.setItem(KEYS.sessions, "{not json");
    expect(loadConversations()).toEqual([]);
  });
});

describe("the save schedule", () => {
  it("saves 400 ms after the last change, never while a stream is active", () => {
    vi.useFakeTimers();
    const saved: Conversation[][] = [];
    const store = createStore(initialState(), (f) => f());
    const saver = watchSaves(
      store,
      (c) => saved.push(c),
      () => undefined,
    );
    store.dispatch({ type: "conv/new", id: "c1", now: 1 });
    vi.advanceTimersByTime(300);
    store.dispatch({ type: "conv/rename", id: "c1", title: "x" });
    vi.advanceTimersByTime(300);
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(100);
    expect(saved).toHaveLength(1);

    store.dispatch({
      type: "turn/start",
      convId: "c1",
      streamId: "s",
      text: "q",
      attachments: [],
      userMsgId: "u",
      assistantMsgId: "a",
      now: 2,
      fromComposer: true,
    });
    store.dispatch({ type: "chunks", chunks: [{ id: "s", delta: "x", done: false, error: "" }] });
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(1);
    store.dispatch({ type: "turn/finish", streamId: "s", result: { kind: "stream", text: "" }, now: 3 });
    vi.advanceTimersByTime(400);
    expect(saved).toHaveLength(2);
    expect(saved[1][0].messages[1].content).toBe("x");

    // Leaving the page saves a change still waiting, and only one.
    store.dispatch({ type: "conv/rename", id: "c1", title: "y" });
    saver.flushPending();
    saver.flushPending();
    expect(saved).toHaveLength(3);
    expect(saved[2][0].title).toBe("y");
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(3);
    saver.stop();
    vi.useRealTimers();
  });
});

describe("the store", () => {
  it("tells the views about stream chunks once per frame, and about user actions at once", () => {
    const frames: (() => void)[] = [];
    const store = createStore(initialState(), (run) => frames.push(run));
    let renders = 0;
    store.subscribe(() => renders++);
    store.dispatch({ type: "conv/new", id: "c", now: 1 });
    expect(renders).toBe(1);
    store.dispatch({
      type: "turn/start",
      convId: "c",
      streamId: "s",
      text: "q",
      attachments: [],
      userMsgId: "u",
      assistantMsgId: "a",
      now: 2,
      fromComposer: true,
    });
    renders = 0;
    for (let i = 0; i < 100; i++)
      store.dispatchDeferred({ type: "chunks", chunks: [{ id: "s", delta: "x", done: false, error: "" }] });
    expect(renders).toBe(0);
    expect(store.getState().conversations[0].messages[1].content).toHaveLength(100);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(renders).toBe(1);
  });
});

describe("model services in storage", () => {
  it.each([
    ["nothing stored", undefined, ["preset-openai", "preset-deepseek", "preset-mirelko"]],
    ["not a list", { a: 1 }, ["preset-openai", "preset-deepseek", "preset-mirelko"]],
    ["an empty list", [], ["preset-openai", "preset-deepseek", "preset-mirelko"]],
    [
      "a list lacking a preset",
      [
        { id: "preset-openai", name: "OpenAI", builtin: true },
        { id: "p1", name: "Mine" },
        { id: 3, name: "bad" },
      ],
      ["preset-openai", "p1", "preset-deepseek", "preset-mirelko"],
    ],
  ])("%s", (_n, raw, ids) => {
    const list = normaliseProviders(raw);
    expect(list.map((p) => p.id)).toEqual(ids);
    const mine = list.find((p) => p.id === "p1");
    if (mine) expect(mine.custom).toBe(true);
    // a missing `custom` is the opposite of `builtin`
    expect(list.find((p) => p.id === "preset-openai")?.custom).toBe(false);
  });

  it("uses a cached model list only for the same endpoint within 12 hours", () => {
    localStorage.setItem(
      KEYS.models,
      JSON.stringify({ a: { baseURL: "u", models: ["m"], at: 0 }, b: { baseURL: 1, models: [] }, c: { baseURL: "u" } }),
    );
    const cache = loadModelCache();
    expect(Object.keys(cache)).toEqual(["a"]);
    const hour = 3600_000;
    expect(cacheValid(cache.a, "u", 11 * hour)).toBe(true);
    expect(cacheValid(cache.a, "u", 13 * hour)).toBe(false);
    expect(cacheValid(cache.a, "other", hour)).toBe(false);
  });

  it("pins new models first and drops malformed pins", () => {
    localStorage.setItem(KEYS.pins, JSON.stringify(["p::a", "bad", 4]));
    const pins = togglePin(loadPins(), "p", "b");
    expect(pins).toEqual(["p::b", "p::a"]);
    expect(togglePin(pins, "p", "a")).toEqual(["p::b"]);
  });
});

describe("persisted values", () => {
  it("saves each stored value when it changes, and nothing for other changes", () => {
    const store = createStore(initialState(), (f) => f());
    const saved: string[] = [];
    const stop = watchPersisted(store, [
      { select: (s) => s.settings, save: () => saved.push("settings") },
      { select: (s) => s.pins, save: (v) => saved.push(`pins ${JSON.stringify(v)}`) },
    ]);
    store.dispatch({ type: "draft/set", text: "typing" });
    expect(saved).toEqual([]);
    store.dispatch({ type: "pins/set", pins: ["p::m"] });
    store.dispatch({ type: "settings/set", settings: { ...store.getState().settings, theme: "light" } });
    expect(saved).toEqual(['pins ["p::m"]', "settings"]);
    stop();
    store.dispatch({ type: "pins/set", pins: [] });
    expect(saved).toHaveLength(2);
  });

  it("saves through the writer under the page's keys, so no action saves by hand", () => {
    const store = createStore(initialState(), (f) => f());
    const saved = new Map<string, unknown>();
    watchPersisted(store, persistedRows({ saveValue: (k, v) => saved.set(k, v) }));
    const account = {
      id: "__account__",
      name: "账号",
      baseURL: "",
      apiKey: "",
      model: "",
      custom: false,
      builtin: true,
    };
    store.dispatch({ type: "providers/set", providers: [account], activeId: "p1" });
    store.dispatch({ type: "pins/set", pins: ["p1::m"] });
    expect(saved.get(KEYS.activeProvider)).toBe("p1");
    expect(saved.get(KEYS.pins)).toEqual(["p1::m"]);
    expect(saved.get(KEYS.providers)).toEqual([]); // the account's row is never stored
    expect(saved.has(KEYS.settings)).toBe(false); // unchanged, never written
  });
});
