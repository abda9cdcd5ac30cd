import { beforeEach, describe, expect, it } from "vitest";
import type { AccountSnapshot, ApiToken, TopUpOrder } from "../src/api/generated";
import { Controller } from "../src/state/controller";
import { NOT_PAID_YET } from "../src/state/panels";
import { CATALOGUE } from "../src/state/plugins";
import { initialState } from "../src/state/reducer";
import { KEYS, presetProviders } from "../src/state/storage";
import { createStore } from "../src/state/store";
import type { AppState, ModelProvider } from "../src/state/types";
import { deferred, fakeBackend, type Handlers } from "./support/fake-api";

const token = (id: number): ApiToken => ({
  id,
  name: `k${id}`,
  key: `sk-${id}***`,
  status: 1,
  group: "",
  expired_time: -1,
  remain_quota: 0,
  unlimited_quota: true,
  used_quota: 0,
  accessed_time: 0,
  created_time: 0,
});

const nodes = [
  {
    id: "primary",
    name: "主节点",
    baseUrl: "https://p.test",
    chatBaseUrl: "https://p.test/v1",
    officialUrl: "",
    primary: true,
  },
  {
    id: "backup",
    name: "备用节点",
    baseUrl: "https://b.test",
    chatBaseUrl: "https://b.test/v1",
    officialUrl: "",
    primary: false,
  },
];

const account = (extra: Partial<AccountSnapshot> = {}): AccountSnapshot => ({
  baseURL: "https://p.test",
  chatBaseURL: "https://p.test/v1",
  loggedIn: true,
  tokens: [token(1), token(2)],
  activeTokenId: 1,
  models: ["m1", "m2"],
  status: "",
  nodes,
  activeNodeId: "primary",
  officialUrl: "",
  configured: true,
  ...extra,
});

const loggedOut = account({ loggedIn: false, tokens: [], activeTokenId: 0, models: [], configured: false });

function setup(handlers: Handlers, state: Partial<AppState> = {}) {
  const store = createStore(initialState({ providers: presetProviders(), ...state }), (f) => f());
  const backend = fakeBackend({
    Tools: () => ["read"],
    Permissions: () => ({ presets: [], current: {}, default: "", workspace: "", mcpScope: [], todos: [] }),
    ...handlers,
  });
  const ctl = new Controller({ store, api: backend.api, now: () => 1_000_000 });
  const ops = () => backend.calls.map((c) => c.op);
  return { store, backend, ctl, ops, s: () => store.getState() };
}

beforeEach(() => localStorage.clear());

describe("applying account snapshots", () => {
  it("the account takes over at login or a new key, while a plain refresh keeps the user's choice", async () => {
    const { ctl, s } = setup({ ApplySettings: () => "configured", ProviderModels: () => ["x"] });
    ctl.session.applyAccount(account());
    expect(s().activeProviderId).toBe("__account__");
    expect(s().settings).toMatchObject({ baseURL: "https://p.test/v1", model: "m1", apiKey: "" });
    expect(localStorage.getItem(KEYS.activeProvider)).toBe("__account__");

    // The user picks the second model, then another provider altogether.
    await ctl.models.choose("__account__", "m2");
    await ctl.models.choose("preset-deepseek", "deepseek-reasoner");
    expect(s().settings.baseURL).toBe("https://api.deepseek.com/v1");
    ctl.session.applyAccount(account());
    expect(s().activeProviderId).toBe("preset-deepseek");
    expect(s().settings).toMatchObject({ baseURL: "https://api.deepseek.com/v1", model: "deepseek-reasoner" });

    ctl.session.applyAccount(account({ activeTokenId: 2, models: ["n1"], status: "已切换密钥" }));
    expect(s().activeProviderId).toBe("__account__");
    expect(s().settings.model).toBe("n1");
    expect(s().connection.status).toBe("已切换密钥");
  });

  it("fills the relay preset's endpoint from the account service and forgets the bonus at logout", () => {
    const { ctl, s, store } = setup({});
    ctl.session.applyAccount(loggedOut);
    expect(s().providers.find((p) => p.id === "preset-mirelko")?.baseURL).toBe("https://p.test/v1");
    store.dispatch({ type: "bonus/set", bonus: { claimed: false } as never, error: "" });
    ctl.session.applyAccount(account());
    expect(s().panels.bonus).not.toBeNull();
    ctl.session.applyAccount(loggedOut);
    expect(s().panels.bonus).toBeNull();
  });

  it("refreshing the account's models replaces the snapshot's list, not the chosen model", async () => {
    const { ctl, s } = setup({ AccountModels: () => ["z1", "z2"], ApplySettings: () => "configured" });
    ctl.session.applyAccount(account());
    await ctl.models.choose("__account__", "m2");
    await ctl.models.load("__account__", true);
    expect(s().account?.models).toEqual(["z1", "z2"]);
    expect(s().models.__account__.list).toEqual(["z1", "z2"]);
    expect(s().settings.model).toBe("m2");
  });
});

describe("model services", () => {
  const mine: ModelProvider = {
    id: "p1",
    name: "  Mine ",
    baseURL: " https://mine.test/v1 ",
    apiKey: "sk-mine",
    model: " m ",
    custom: true,
    builtin: false,
    contextTokens: 64000,
  };

  it.each([
    ["configured: the editor closes", () => "configured: model=m", ""],
    ["refused with a status", () => "error: 请先填写 API Key", "error: 请先填写 API Key"],
    ["a rejected call", () => Promise.reject(new Error("host gone")), "error: host gone"],
  ])("saving a new provider, %s", async (_n, apply, result) => {
    const { ctl, s, backend } = setup({ ApplySettings: apply });
    expect(await ctl.models.save(mine)).toBe(result);
    const saved = s().providers.at(-1)!;
    expect(saved).toMatchObject({ id: "p1", name: "Mine", baseURL: "https://mine.test/v1", model: "m" });
    expect(s().activeProviderId).toBe("p1");
    expect(backend.calls.find((c) => c.op === "ApplySettings")?.args).toEqual([
      "https://mine.test/v1",
      "sk-mine",
      "m",
      64000,
      0,
    ]);
    expect(JSON.parse(localStorage.getItem(KEYS.providers)!).at(-1).name).toBe("Mine");
  });

  it("saving the account's provider sets the account endpoint, the model and both limits", async () => {
    const { ctl, backend } = setup({ ApplySettings: () => "configured" });
    ctl.session.applyAccount(account());
    const text = await ctl.models.save({
      id: "__account__",
      name: "x",
      baseURL: "https://p.test/v1",
      apiKey: "",
      model: "m2",
      custom: false,
      builtin: true,
      maxOutputTokens: 8192,
    });
    expect(text).toBe("");
    expect(backend.calls.at(-2)?.args).toEqual(["https://p.test/v1", "", "m2", 0, 8192]);
  });

  it("a provider's model list records its fetch and failure, and a fetch under way is not repeated", async () => {
    let answer = deferred<string[] | Error>();
    const { ctl, s, ops } = setup({
      ProviderModels: async () => {
        const r = await answer.promise;
        if (r instanceof Error) throw r;
        return r;
      },
    });
    await ctl.models.save(mine);
    const load = ctl.models.load("p1", true);
    expect(s().models.p1).toEqual({ fetching: true, error: "" });
    await ctl.models.load("p1", true);
    expect(ops().filter((o) => o === "ProviderModels")).toHaveLength(1);
    answer.resolve(new Error("401 unauthorized"));
    await load;
    expect(s().models.p1).toEqual({ fetching: false, error: "401 unauthorized" });
    answer = deferred<string[] | Error>();
    const again = ctl.models.load("p1", true);
    expect(s().models.p1.error).toBe("");
    answer.resolve(["m", "n"]);
    await again;
    expect(s().models.p1).toEqual({ list: ["m", "n"], fetching: false, error: "" });
  });

  it("deleting the active provider while logged out makes the first one active without applying anything", async () => {
    const { ctl, s, ops } = setup({ ApplySettings: () => "configured" });
    await ctl.models.save(mine);
    const before = s().settings;
    const calls = ops().length;
    ctl.models.remove("p1");
    expect(s().activeProviderId).toBe("preset-openai");
    expect(s().providers.some((p) => p.id === "p1")).toBe(false);
    expect(s().settings).toBe(before);
    expect(ops()).toHaveLength(calls);
  });
});

describe("the account panel", () => {
  it("asks for both fields before calling Login, and shows a failure in the error line", async () => {
    const { ctl, s, ops } = setup({
      Login: () => Promise.reject(new Error("用户名或密码错误")),
    });
    expect(await ctl.panels.account.login("  ", "pw")).toBe(false);
    expect(s().panels.errors.dialog).toBe("请输入用户名和密码");
    expect(ops()).toEqual([]);
    expect(await ctl.panels.account.login(" me ", "pw")).toBe(false);
    expect(s().panels.errors.dialog).toBe("用户名或密码错误");
    expect(s().panels.busy.account).toBe(false);
    expect(ops()).toEqual(["Login"]);
  });

  it("offers the welcome bonus right after logging in", async () => {
    const bonus = {
      claimed: false,
      claimed_at: 0,
      expires_at: 0,
      expired: false,
      quota: 1,
      balance: 1,
      validity_seconds: 1,
    };
    const { ctl, s, ops } = setup({
      Login: () => account(),
      WelcomeBonus: () => ({ snapshot: account(), bonus, error: "" }),
    });
    expect(await ctl.panels.account.login(" me ", "pw")).toBe(true);
    expect(ops()).toContain("WelcomeBonus");
    expect(s().panels.bonus).toEqual(bonus);
  });

  it("is busy while an account operation runs and clears the error line", async () => {
    const held = deferred<AccountSnapshot>();
    const { ctl, s, store } = setup({ Account: () => held.promise });
    store.dispatch({ type: "panel/error", key: "dialog", text: "old" });
    const run = ctl.panels.account.refreshAccount();
    expect(s().panels.busy.account).toBe(true);
    expect(s().panels.errors.dialog).toBe("");
    // a key cannot be chosen meanwhile
    expect(await ctl.panels.account.selectToken(2)).toBe(false);
    held.resolve(account({ status: "账号状态刷新失败：timeout" }));
    await run;
    expect(s().panels.busy.account).toBe(false);
    expect(s().connection.status).toBe("账号状态刷新失败：timeout");
  });

  it("switches the node, then reloads the permissions", async () => {
    const { ctl, ops, s } = setup({
      SwitchNode: () => account({ activeNodeId: "backup", chatBaseURL: "https://b.test/v1" }),
    });
    ctl.session.applyAccount(account());
    await ctl.panels.account.switchNode("backup");
    expect(ops().filter((o) => o !== "Tools")).toEqual(["SwitchNode", "Permissions"]);
    expect(s().settings.baseURL).toBe("https://b.test/v1");
  });

  it("keeps the bonus record and takes the error text from a failed claim", async () => {
    const bonus = {
      claimed: false,
      claimed_at: 0,
      expires_at: 0,
      expired: false,
      quota: 1,
      balance: 1,
      validity_seconds: 1,
    };
    const { ctl, s } = setup({
      WelcomeBonus: () => ({ snapshot: account(), bonus, error: "" }),
      ClaimWelcomeBonus: () => ({ snapshot: account(), bonus: {}, error: "已经领取过了" }),
    });
    await ctl.panels.account.loadBonus();
    await ctl.panels.account.claimBonus();
    expect(s().panels.bonus).toEqual(bonus);
    expect(s().panels.errors.bonus).toBe("已经领取过了");
  });
});

describe("the top-up dialog", () => {
  const order = (status: string, trade = "T1"): TopUpOrder => ({
    trade_no: trade,
    amount: 10,
    money: 10,
    pay_url: "https://pay.test/?x=1",
    status,
  });

  async function ordered(check: Handlers["CheckTopUp"]) {
    const t = setup({
      TopUpConfig: () => ({
        amounts: [],
        minTopUp: 1,
        methods: [],
        onlineEnabled: false,
        node: "",
        nodeId: "",
        error: "该节点未开启在线充值",
      }),
      StartTopUp: () => order("pending"),
      CheckTopUp: check,
    });
    await t.ctl.panels.account.openTopUp();
    expect(t.s().panels.topUp).toMatchObject({ open: true, error: "该节点未开启在线充值" });
    await t.ctl.panels.account.startTopUp(10, "alipay");
    expect(t.s().panels.topUp).toMatchObject({ polling: true, payUrl: "https://pay.test/?x=1", error: "" });
    return t;
  }

  it.each([
    ["paid", "success", { paid: true, payUrl: "", polling: false, error: "" }],
    ["failed", "failed", { paid: false, polling: false, error: "支付失败" }],
    ["expired", "expired", { paid: false, polling: false, error: "订单已过期" }],
    ["still pending", "pending", { paid: false, polling: true, error: "" }],
  ])("a poll that finds the order %s", async (_n, status, want) => {
    const t = await ordered(() => order(status));
    await t.ctl.panels.account.checkTopUp(false);
    expect(t.s().panels.topUp).toMatchObject(want);
  });

  it("answers 我已完成支付 with the paid state or the waiting text; a poll's failure is ignored", async () => {
    let answer: () => TopUpOrder = () => {
      throw new Error("network down");
    };
    const t = await ordered(() => answer());
    await t.ctl.panels.account.checkTopUp(false);
    expect(t.s().panels.topUp.error).toBe("");
    await t.ctl.panels.account.checkTopUp(true);
    expect(t.s().panels.topUp.error).toBe("network down");
    answer = () => order("pending");
    await t.ctl.panels.account.checkTopUp(true);
    expect(t.s().panels.topUp.error).toBe(NOT_PAID_YET);
    answer = () => order("success", "OTHER");
    await t.ctl.panels.account.checkTopUp(true);
    expect(t.s().panels.topUp.paid).toBe(false);
    t.ctl.panels.account.closeTopUp();
    expect(t.s().panels.topUp).toMatchObject({ open: false, order: null, polling: false, error: "", payUrl: "" });
  });

  it("frames only web addresses", async () => {
    const t = setup({ StartTopUp: () => ({ ...order("pending"), pay_url: "javascript:alert(1)" }) });
    await t.ctl.panels.account.startTopUp(10, "alipay");
    expect(t.s().panels.topUp.payUrl).toBe("");
  });
});

describe("the plugin panel", () => {
  const servers = [{ name: "fs", command: "npx", args: [], state: "connected", toolCount: 1, error: "" }];

  it("refuses a workspace entry without a workspace and calls nothing", async () => {
    const { ctl, s, ops, store } = setup({});
    store.dispatch({ type: "runtimes/set", runtimes: { npx: "/usr/bin/npx" } });
    expect(await ctl.panels.plugins.installEntry(CATALOGUE[0])).toBe(false);
    expect(s().panels.errors.plugin).toBe("文件系统需要先在工作目录选择器里指定一个目录");
    expect(s().panels.errors.dialog).toBe("文件系统需要先在工作目录选择器里指定一个目录");
    expect(ops()).toEqual([]);
  });

  it("adds a typed command of four words and reloads the tool catalogue after success only", async () => {
    let fail = false;
    const { ctl, backend, ops, s } = setup({
      AddMCPServer: () => (fail ? Promise.reject(new Error('已存在名为 "fs" 的服务器')) : servers),
      ToolCatalog: () => [{ name: "fs__read", description: "", provider: "mcp:fs" }],
      ToolProviders: () => ["builtin", "mcp:fs"],
    });
    expect(await ctl.panels.plugins.addServer(" fs ", "npx -y @scope/server /work")).toBe(true);
    expect(backend.calls[0].args).toEqual(["fs", "npx", ["-y", "@scope/server", "/work"]]);
    expect(ops()).toEqual(["AddMCPServer", "ToolCatalog", "ToolProviders", "Tools"]);
    expect(s().panels.servers).toEqual(servers);
    expect(s().panels.catalog).toHaveLength(1);
    fail = true;
    expect(await ctl.panels.plugins.addServer("fs", "npx x")).toBe(false);
    expect(ops().at(-1)).toBe("AddMCPServer");
    expect(s().panels.errors.plugin).toBe('已存在名为 "fs" 的服务器');
    expect(s().panels.servers).toEqual(servers);
  });
});

describe("general settings and the other panels", () => {
  it("a failed mode switch shows the error and reloads the modes", async () => {
    const { ctl, s, ops } = setup({
      SetAgentModes: () => Promise.reject(new Error("backend busy")),
      AgentModes: () => ({ selfTest: false, plan: false, review: false, collab: true }),
    });
    const run = ctl.panels.general.setMode("plan", true);
    expect(s().modes.plan).toBe(true);
    await run;
    expect(ops()).toEqual(["SetAgentModes", "AgentModes"]);
    expect(s().panels.errors.dialog).toBe("backend busy");
    expect(s().modes).toEqual({ selfTest: false, plan: false, review: false, collab: true });
  });

  it("shows the list DeletePersona returns as it is, and keeps a save's failure for the editor", async () => {
    const list = {
      activeId: "mirelko",
      items: [
        { id: "mirelko", name: "a" },
        { id: "engineer", name: "b", builtin: true },
      ],
    };
    const { ctl, s, backend } = setup({
      DeletePersona: () => list,
      SavePersona: () => Promise.reject(new Error("人设需要一个名字")),
    });
    await ctl.panels.personas.deletePersona("engineer");
    expect(s().personas).toEqual(list);
    expect(await ctl.panels.personas.savePersona({ id: "", name: " 小狐 ", avatar: " 🦊 ", prompt: "  p " })).toBe(
      "人设需要一个名字",
    );
    expect(backend.calls.at(-1)?.args).toEqual([{ id: "", name: "小狐", avatar: "🦊", description: "", prompt: "p" }]);
    expect(s().panels.busy.persona).toBe(false);
  });

  it("adds a trimmed note with its kind; a failure keeps the list and shows the text", async () => {
    const entry = { id: "m1", kind: "project", text: "t", createdAt: 0, updatedAt: 0, source: "user" };
    let fail = false;
    const { ctl, s, backend } = setup({
      AddMemory: () => (fail ? Promise.reject(new Error("记忆内容不能为空")) : [entry]),
    });
    expect(await ctl.panels.library.addMemory("project", "  t ")).toBe(true);
    expect(backend.calls[0].args).toEqual(["project", "t"]);
    fail = true;
    expect(await ctl.panels.library.addMemory("user", "x")).toBe(false);
    expect(s().panels.memories).toEqual([entry]);
    expect(s().panels.errors.memory).toBe("记忆内容不能为空");
  });
});
