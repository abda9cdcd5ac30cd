import { describe, expect, it } from "vitest";
import type { AccountSnapshot } from "../src/api/generated";
import { Controller } from "../src/state/controller";
import { initialState } from "../src/state/reducer";
import { createStore } from "../src/state/store";
import type { ChatMessage, Settings } from "../src/state/types";
import { heldTurns } from "./support/chat";
import { deferred, fakeBackend, type Handlers } from "./support/fake-api";

const account = (extra: Partial<AccountSnapshot>): AccountSnapshot => ({
  baseURL: "https://relay.test",
  chatBaseURL: "https://relay.test/v1",
  loggedIn: false,
  tokens: [],
  activeTokenId: 0,
  models: [],
  status: "",
  nodes: [],
  activeNodeId: "primary",
  officialUrl: "",
  configured: false,
  ...extra,
});

const snapshot = {
  presets: [],
  current: { id: "workspace-write" },
  default: "workspace-write",
  workspace: "/w",
  shellIsSandboxed: false,
  mcpScope: [],
  todos: [],
};

function start(handlers: Handlers, settings: Partial<Settings> = {}) {
  const store = createStore(initialState({ settings: { ...initialState().settings, ...settings } }), (f) => f());
  const backend = fakeBackend({
    Permissions: () => snapshot,
    Tools: () => ["read", "shell"],
    Personas: () => ({ activeId: "mirelko", items: [] }),
    AgentModes: () => ({ selfTest: false, plan: false, review: false, collab: true }),
    ...handlers,
  });
  const ctl = new Controller({ store, api: backend.api });
  return { store, backend, ctl };
}

describe("the start of the page", () => {
  it("applies the stored settings when logged out", async () => {
    const { ctl, backend, store } = start(
      { Account: () => account({}), ApplySettings: (_u: string, _k: string, m: string) => `configured: model=${m}` },
      { baseURL: "https://api.test/v1", apiKey: "sk-1", model: "m1", contextTokens: 64000 },
    );
    await ctl.session.start();
    expect(backend.calls.map((c) => c.op)).toEqual([
      "Permissions",
      "Tools",
      "Personas",
      "AgentModes",
      "Account",
      "ApplySettings",
      "Tools",
    ]);
    expect(backend.calls[5].args).toEqual(["https://api.test/v1", "sk-1", "m1", 64000, 0]);
    expect(store.getState().connection).toEqual({
      configured: true,
      status: "configured: model=m1",
      tools: ["read", "shell"],
    });
    expect(store.getState().modes.collab).toBe(true);
  });

  it("takes the account's endpoint when logged in, asking once more while not configured", async () => {
    let calls = 0;
    const { ctl, backend, store } = start(
      {
        Account: () =>
          account({ loggedIn: true, activeTokenId: 7, models: ["deepseek-flash", "x"], configured: ++calls > 1 }),
      },
      { baseURL: "https://api.test/v1", apiKey: "sk-1" },
    );
    await ctl.session.start();
    const ops = backend.calls.map((c) => c.op);
    expect(ops.filter((o) => o === "Account")).toHaveLength(2);
    expect(ops).not.toContain("ApplySettings");
    const s = store.getState();
    expect(s.settings).toMatchObject({ baseURL: "https://relay.test/v1", apiKey: "", model: "deepseek-flash" });
    expect(s.connection).toMatchObject({ configured: true, status: "已通过账号密钥连接（https://relay.test/v1）" });
    expect(s.activeProviderId).toBe("__account__");
  });

  it("shows a refused configuration and clears the tools; a failing call does not stop the start", async () => {
    const { ctl, store } = start(
      {
        Permissions: () => Promise.reject(new Error("down")),
        Account: () => Promise.reject(new Error("unknown operation Account")),
        ApplySettings: () => "error: 请先填写 API Key，或登录账号以自动获取",
      },
      { baseURL: "https://api.test/v1", apiKey: "k" },
    );
    await ctl.session.start();
    const s = store.getState();
    expect(s.permissions).toBeNull();
    expect(s.connection).toEqual({
      configured: false,
      status: "error: 请先填写 API Key，或登录账号以自动获取",
      tools: [],
    });
  });

  it("holds a message sent during the start until the backend is configured", async () => {
    const applied = deferred<string>();
    const order: string[] = [];
    const { ctl, store } = start(
      {
        Account: () => account({}),
        ApplySettings: () => {
          order.push("ApplySettings");
          return applied.promise;
        },
        AskStream: () => {
          order.push("AskStream");
          return "error: the reply";
        },
      },
      { baseURL: "https://api.test/v1", apiKey: "sk-1", model: "m1", stream: true },
    );
    const started = ctl.session.start();
    const sent = ctl.turns.sendFromComposer("first question");
    await new Promise((r) => setTimeout(r, 0));
    // The question shows at once; its request waits.
    expect(store.getState().conversations[0].messages[0].content).toBe("first question");
    expect(order).toEqual(["ApplySettings"]);
    applied.resolve("configured: model=m1");
    await started;
    await sent;
    expect(order).toEqual(["ApplySettings", "AskStream"]);
  });
});

describe("resending", () => {
  const msgs: ChatMessage[] = [
    { id: "a0", role: "assistant", content: "hello", createdAt: 1 },
    { id: "u1", role: "user", content: "question", createdAt: 2 },
    { id: "a1", role: "assistant", content: "", createdAt: 3, error: "502" },
  ];

  const setup = () => heldTurns(msgs);

  it("resends from a failed reply: the conversation is cut before its input, which is sent again", () => {
    const { ctl, store, turns } = setup();
    expect(ctl.turns.resendFrom("a1")).toBe("");
    expect(turns[0].prompt).toBe("question");
    expect(turns[0].history).toEqual([{ role: "assistant", content: "hello" }]);
    expect(store.getState().conversations[0].messages.map((m) => m.content)).toEqual(["hello", "question", ""]);
    expect(ctl.turns.resendFrom("a0")).toBe("这条消息之前没有可重发的输入");
    expect(ctl.turns.editAndResend("u1", "  ")).toBe("内容不能为空");
  });

  it("refuses while the conversation is generating", () => {
    const { ctl, store } = setup();
    ctl.turns.resendFrom("a1");
    const busyMsg = store.getState().conversations[0].messages[2].id;
    expect(ctl.turns.resendFrom(busyMsg)).toBe("正在生成中，请先停止再重发");
  });

  it("edits an input and sends the edited text", () => {
    const { ctl, turns, store } = setup();
    expect(ctl.turns.editAndResend("u1", "better question")).toBe("");
    expect(turns[0].prompt).toBe("better question");
    store.dispatch({ type: "conv/open", id: "" });
    expect(ctl.turns.resendFrom("u1")).toBe("没有正在进行的会话");
  });
});
