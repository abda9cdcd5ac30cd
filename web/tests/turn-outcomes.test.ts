import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Step, Usage } from "../src/api/generated";
import { Controller } from "../src/state/controller";
import { stepEnd } from "../src/state/conversation";
import { explainModelError, retryText } from "../src/state/errors";
import { contextGauge } from "../src/state/gauge";
import { initialState, reducer, type Action } from "../src/state/reducer";
import { createStore } from "../src/state/store";
import type { AppState, Conversation, ModelProvider } from "../src/state/types";
import { chunk, deferred, fakeBackend, type Handlers } from "./support/fake-api";

const conv = (id: string, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: "新对话",
  createdAt: 1,
  updatedAt: 1,
  messages: [],
  ...extra,
});
const usage = (prompt: number, completion: number): Usage => ({
  promptTokens: prompt,
  completionTokens: completion,
  totalTokens: prompt + completion,
  cachedTokens: 0,
});
const run = (s: AppState, ...actions: Action[]) => actions.reduce(reducer, s);
const startTurn: Action = {
  type: "turn/start",
  convId: "c1",
  streamId: "s1",
  text: "fix it",
  attachments: [],
  userMsgId: "u1",
  assistantMsgId: "a1",
  now: 1000,
  fromComposer: true,
};

describe("a turn's usage", () => {
  it("sums the turn's requests on the message while the gauge keeps the last prompt size", () => {
    const s = run(
      initialState({ conversations: [conv("c1")], activeId: "c1" }),
      startTurn,
      { type: "chunks", chunks: [chunk("s1", { usage: usage(1000, 50) }), chunk("s1", { usage: usage(1400, 70) })] },
      { type: "turn/finish", streamId: "s1", result: { kind: "stream", text: "" }, now: 2000 },
    );
    const m = s.conversations[0].messages[1];
    expect(m.usage).toEqual(usage(2400, 120));
    expect(m.lastUsage).toEqual(usage(1400, 70));
    expect(contextGauge(s.conversations[0], undefined, 10000).used).toBe(1400);
    // A message stored before the sum existed still feeds the gauge.
    const old = conv("c2", {
      messages: [{ id: "m", role: "assistant", content: "x", createdAt: 1, usage: usage(900, 9) }],
    });
    expect(contextGauge(old, undefined, 10000).used).toBe(900);
  });
});

describe("retries and failures said in words", () => {
  it("shows a retry until the reply moves on", () => {
    const retry = { attempt: 2, attempts: 3, delaySeconds: 12, status: 429, reason: "Rate limit reached" };
    let s = run(initialState({ conversations: [conv("c1")], activeId: "c1" }), startTurn, {
      type: "chunks",
      chunks: [chunk("s1", { retry })],
    });
    expect(s.live.c1.retry).toEqual(retry);
    expect(retryText(retry)).toBe("被限流，12 秒后重试（2/3）");
    expect(retryText({ ...retry, status: 503, attempt: 1, delaySeconds: 1 })).toBe(
      "模型服务暂时出错（503），1 秒后重试（1/3）",
    );
    s = run(s, { type: "chunks", chunks: [chunk("s1", { delta: "ok" })] });
    expect(s.live.c1.retry).toBeUndefined();
  });

  it.each([
    [
      "chat stream failed: error, status code: 401, status: 401 Unauthorized, message: Invalid token",
      "API Key 无效，去模型服务检查",
      true,
    ],
    [
      'chat stream failed: Post "https://api.example.com/v1/chat/completions": Couldn\'t connect to server',
      "连不上 api.example.com，检查地址或网络",
      true,
    ],
    [
      "chat stream failed: error, status code: 429, status: 429 Too Many Requests, message: slow down",
      "被限流，已重试仍未成功，稍等一会儿再发送",
      false,
    ],
    [
      "chat stream failed: error, status code: 502, status: 502 Bad Gateway, message: bad gateway",
      "模型服务出错（502），稍后重试",
      false,
    ],
    [
      "chat stream failed: error, status code: 404, status: 404 Not Found, message: The model `gpt-9` does not exist",
      "模型或地址不可用，去模型服务检查模型名和地址",
      true,
    ],
    ["not configured yet (call Configure first)", "还没有配置模型服务，去模型服务填写地址和 API Key", true],
  ])("explains %s", (text, sentence, settings) => {
    expect(explainModelError(text, "https://api.example.com/v1")).toEqual({ sentence, settings });
  });

  it("leaves an unknown failure as it is", () => {
    expect(explainModelError("tool registry exploded", "https://x/v1")).toBeNull();
  });

  it.each([
    ["", ""],
    ["exit status 1", "失败"],
    ["用户拒绝执行该工具调用", "已停止"],
    ["shell: context canceled", "已停止"],
  ])("a step ending with %j reads %j", (err, want) => {
    const step: Step = {
      index: 1,
      tool: "shell",
      input: "{}",
      output: "",
      err,
      durationMs: 0,
      outputBytes: 0,
      truncated: false,
    };
    expect(stepEnd(step)).toBe(want);
  });
});

const snapshot = (id: string) => ({
  presets: [],
  current: {
    id,
    name: id,
    description: "",
    sandbox: "workspace-write",
    approval: "ask",
    experimental: false,
    sessionOnly: false,
    confirm: false,
  },
  default: "workspace-write",
  workspace: "/w",
  shellIsSandboxed: false,
  sandboxNote: "",
  readOnlyWithoutAsking: true,
  mcpScope: [],
  todos: [],
});

function controller(handlers: Handlers, state: Partial<AppState> = {}) {
  const store = createStore(initialState({ conversations: [conv("c1")], activeId: "c1", ...state }), (f) => f());
  const backend = fakeBackend(handlers);
  const ctl = new Controller({ store, api: backend.api });
  return { store, backend, ctl };
}

describe("allowing for the conversation", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("names the conversation before the turn, allows through the backend and lists what it holds", async () => {
    let streamId = "";
    const call = deferred<string>();
    const { store, backend, ctl } = controller({
      SetConversation: () => [],
      AskStream: (id: string) => {
        streamId = id;
        return call.promise;
      },
      AllowForConversation: () => "resolved",
      ConversationRules: () => ["shell:pytest"],
      RevokeConversationRule: () => [],
      SetPermission: (id: string) => snapshot(id),
      Tools: () => [],
    });
    const turn = ctl.turns.sendFromComposer("run the tests");
    await vi.waitFor(() => expect(streamId).not.toBe(""));
    const ops = backend.calls.map((c) => c.op);
    expect(ops.indexOf("SetConversation")).toBeLessThan(ops.indexOf("AskStream"));
    expect(backend.calls.find((c) => c.op === "SetConversation")?.args).toEqual([streamId, "c1"]);

    ctl.onChunks([chunk(streamId, { approval: { id: "ap-1", tool: "shell", input: "{}", rules: ["shell:pytest"] } })]);
    ctl.turns.answerApproval("conversation");
    expect(store.getState().live.c1.approval).toBeUndefined();
    await vi.waitFor(() => expect(store.getState().convRules.c1).toEqual(["shell:pytest"]));
    expect(backend.calls.find((c) => c.op === "AllowForConversation")?.args).toEqual(["ap-1"]);
    expect(backend.calls.some((c) => c.op === "ResolveApproval")).toBe(false);

    await ctl.turns.revokeRule("c1", "shell:pytest");
    expect(store.getState().convRules.c1).toEqual([]);

    ctl.onChunks([chunk(streamId, { done: true })]);
    call.resolve("");
    await turn;
  });

  it("forgets the listed allowances when the preset changes", async () => {
    const { store, ctl } = controller(
      { SetPermission: (id: string) => snapshot(id), Tools: () => [] },
      { permissions: snapshot("workspace-write"), convRules: { c1: ["edit"] } },
    );
    await ctl.session.setPermission("workspace-write");
    expect(store.getState().convRules.c1).toEqual(["edit"]);
    await ctl.session.setPermission("read-only");
    expect(store.getState().convRules).toEqual({});
  });
});

describe("the connection badge after a request", () => {
  it("turns to an error after a failed turn and back after one that reaches the model", async () => {
    const answers = [
      "error: chat stream failed: error, status code: 401, status: 401 Unauthorized, message: bad key",
      "",
    ];
    const { store, ctl } = controller({ SetConversation: () => [], AskStream: () => answers.shift() });
    await ctl.turns.sendFromComposer("one");
    expect(store.getState().connection.failed).toContain("401");
    await ctl.turns.sendFromComposer("two");
    expect(store.getState().connection.failed).toBeUndefined();
  });
});

describe("the model of a conversation", () => {
  const provider = (id: string, model: string): ModelProvider => ({
    id,
    name: id,
    baseURL: `https://${id}.test/v1`,
    apiKey: "sk",
    model,
    custom: true,
    builtin: false,
  });

  it("stays with the conversation it was chosen in, and comes back when that conversation is opened", async () => {
    const applied: string[] = [];
    const { store, ctl } = controller(
      {
        ApplySettings: (_u: string, _k: string, m: string) => {
          applied.push(m);
          return `configured: model=${m}`;
        },
        Tools: () => [],
      },
      {
        conversations: [conv("c1"), conv("c2")],
        providers: [provider("p1", "m-a"), provider("p2", "m-b")],
        activeProviderId: "p1",
      },
    );
    await ctl.turns.chooseModel("p2", "m-b");
    expect(store.getState().conversations.find((c) => c.id === "c1")?.model).toEqual({
      providerId: "p2",
      model: "m-b",
    });
    ctl.turns.openConversation("c2"); // no model of its own: the connection stays
    await ctl.turns.chooseModel("p1", "m-a");
    expect(applied).toEqual(["m-b", "m-a"]);
    ctl.turns.openConversation("c1");
    await vi.waitFor(() => expect(applied).toEqual(["m-b", "m-a", "m-b"]));
    expect(store.getState().settings.model).toBe("m-b");
    expect(store.getState().activeProviderId).toBe("p2");
  });
});
