import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiToken, PermissionPreset, TopUpConfig } from "../src/api/generated";
import { bonusView, formatQuota, pollEvery, tokenRow, topUpAmount, topUpPreselection } from "../src/state/account-view";
import { clampGlyph, promptPreview } from "../src/state/persona";
import {
  availableEntries,
  CATALOGUE,
  entryArgs,
  groupPreview,
  groupTools,
  planInstall,
  splitCommand,
} from "../src/state/plugins";
import {
  afterDelete,
  baseURLError,
  CONTEXT_LIMIT,
  defaultPresetChoices,
  limitFromEntry,
  OUTPUT_LIMIT,
  settingsForProvider,
} from "../src/state/providers";
import { DEFAULT_SETTINGS } from "../src/state/storage";
import type { ModelProvider } from "../src/state/types";

const provider = (id: string, extra: Partial<ModelProvider> = {}): ModelProvider => ({
  id,
  name: id,
  baseURL: `https://${id}.test/v1`,
  apiKey: "",
  model: "",
  custom: true,
  builtin: false,
  ...extra,
});

describe("provider limits and the editor's entry rules", () => {
  it.each([
    ["blank", "", CONTEXT_LIMIT, undefined],
    ["zero", "0", CONTEXT_LIMIT, undefined],
    ["negative", "-5000", CONTEXT_LIMIT, undefined],
    ["not a number", "abc", CONTEXT_LIMIT, undefined],
    ["a fraction rounds", "64000.6", CONTEXT_LIMIT, 64001],
    ["below the range", "100", CONTEXT_LIMIT, 2000],
    ["above the range", "9000000", CONTEXT_LIMIT, 2_000_000],
    ["output in range", "8192", OUTPUT_LIMIT, 8192],
    ["output above", "200000", OUTPUT_LIMIT, 128_000],
  ])("%s", (_n, text, rule, want) => {
    expect(limitFromEntry(text, rule)).toBe(want);
  });

  it("accepts only absolute endpoints", () => {
    expect(baseURLError("")).toBe("");
    expect(baseURLError("https://relay.test/v1")).toBe("");
    expect(baseURLError("relay.test/v1")).toMatch(/^请输入合法的 URL，例如 https:\/\//);
  });

  it("activating a provider takes its limits and drops absent ones", () => {
    const st = { ...DEFAULT_SETTINGS, model: "current", contextTokens: 64000, maxOutputTokens: 4096 };
    const next = settingsForProvider(st, provider("a", { apiKey: "sk-a", contextTokens: 128000 }));
    expect(next).toMatchObject({
      baseURL: "https://a.test/v1",
      apiKey: "sk-a",
      model: "current",
      contextTokens: 128000,
    });
    expect("maxOutputTokens" in next).toBe(false);
  });

  it("deleting the active provider picks the account when logged in, else the first remaining", () => {
    const list = [provider("a"), provider("b"), provider("c")];
    expect(afterDelete(list, "b", "b", false)).toEqual({ providers: [list[0], list[2]], activeId: "a" });
    expect(afterDelete(list, "b", "b", true).activeId).toBe("__account__");
    expect(afterDelete(list, "c", "a", false).activeId).toBe("c");
    expect(afterDelete([list[0]], "a", "a", false).activeId).toBe("");
  });

  it("never offers a preset for the current session only as the default", () => {
    const preset = (id: string, sessionOnly: boolean) => ({ id, sessionOnly }) as PermissionPreset;
    const snap = {
      presets: [preset("read-only", false), preset("danger-full-access", false), preset("auto", true)],
    };
    expect(defaultPresetChoices(snap as never).map((p) => p.id)).toEqual(["read-only", "danger-full-access"]);
    expect(defaultPresetChoices(null)).toEqual([]);
  });
});

describe("account figures and keys", () => {
  it.each([
    [0, "$0.00"],
    [1_250_000, "$2.50"],
    [500_000_000, "$1,000"],
    [617_283_945, "$1,234.57"],
  ])("quota %d is %s", (quota, text) => {
    expect(formatQuota(quota)).toBe(text);
  });

  const token = (extra: Partial<ApiToken>): ApiToken => ({
    id: 1,
    name: "",
    key: "sk-ab**cd",
    status: 1,
    group: "",
    expired_time: -1,
    remain_quota: 1_000_000,
    unlimited_quota: false,
    used_quota: 0,
    accessed_time: 0,
    created_time: 0,
    ...extra,
  });

  it.each([
    [
      "enabled with a group",
      { group: "vip" },
      "启用",
      true,
      "sk-ab**cd · 启用 · 分组 vip · 余额 $2.00 · 过期 永不过期 · 最近 从未使用",
    ],
    ["disabled", { status: 2 }, "已禁用", false, "sk-ab**cd · 已禁用 · 余额 $2.00 · 过期 永不过期 · 最近 从未使用"],
    [
      "unlimited: no balance",
      { unlimited_quota: true, expired_time: 0 },
      "启用",
      true,
      "sk-ab**cd · 启用 · 过期 永不过期 · 最近 从未使用",
    ],
    [
      "unknown status",
      { status: 9 },
      "状态 9",
      false,
      "sk-ab**cd · 状态 9 · 余额 $2.00 · 过期 永不过期 · 最近 从未使用",
    ],
  ])("a token %s", (_n, extra, status, usable, line) => {
    const row = tokenRow(token(extra), 2);
    expect(row).toEqual({ name: "密钥 3", status, usable, line });
  });

  it("words the welcome bonus in its three states", () => {
    const b = { claimed: false, claimed_at: 0, expires_at: 0, expired: false, quota: 2_500_000, balance: 0 };
    expect(bonusView({ ...b, validity_seconds: 30 * 86400 - 3000 })).toEqual({
      state: "unclaimed",
      text: "首次登录可领取 $5.00 余额， 有效期 30 天。 每个账号仅限一次。",
    });
    const at = new Date(2025, 2, 5, 9, 7).getTime() / 1000;
    expect(bonusView({ ...b, claimed: true, expires_at: at, validity_seconds: 0 })).toMatchObject({
      tag: "已领取",
      text: "已领取 $5.00， 有效期至 2025-03-05 09:07。",
    });
    expect(bonusView({ ...b, claimed: true, expired: true, expires_at: at, validity_seconds: 0 })).toMatchObject({
      tag: "已到期",
      text: "已领取 $5.00，已于 2025-03-05 09:07 到期。",
    });
  });
});

describe("top-up", () => {
  const config = (extra: Partial<TopUpConfig>): TopUpConfig => ({
    amounts: [10, 50],
    minTopUp: 5,
    methods: [],
    onlineEnabled: true,
    node: "主节点",
    nodeId: "primary",
    error: "",
    ...extra,
  });

  it("preselects the first amount (or the minimum) and the first online method", () => {
    const methods = [
      { name: "转账", type: "bank", icon: "", minTopUp: 5, manual: true },
      { name: "支付宝", type: "alipay", icon: "", minTopUp: 5, manual: false },
    ];
    expect(topUpPreselection(config({ methods }))).toEqual({ amount: 10, method: "alipay" });
    expect(topUpPreselection(config({ amounts: [], methods: [methods[0]] }))).toEqual({ amount: 5, method: "" });
  });

  it.each([
    ["the chosen button", "", 10, 5, 10, ""],
    ["a typed amount wins", "7.5", 10, 5, 7.5, ""],
    ["a typed amount below the minimum", "3", 10, 5, 3, "最低充值 ¥5.00"],
    ["an unreadable entry falls back to the button", "abc", 20, 5, 20, ""],
  ])("%s", (_n, typed, chosen, min, amount, error) => {
    expect(topUpAmount(typed, chosen, min)).toEqual({ amount, error });
  });

  afterEach(() => vi.useRealTimers());

  it("polls every 3 s and gives up quietly after 100 checks", () => {
    vi.useFakeTimers();
    const check = vi.fn();
    const exhausted = vi.fn();
    pollEvery(check, exhausted);
    vi.advanceTimersByTime(2999);
    expect(check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(3000 * 100);
    expect(check).toHaveBeenCalledTimes(100);
    expect(exhausted).toHaveBeenCalledOnce();
    const stop = pollEvery(check, exhausted);
    vi.advanceTimersByTime(6000);
    stop();
    vi.advanceTimersByTime(60000);
    expect(check).toHaveBeenCalledTimes(102);
  });
});

describe("personas", () => {
  it("previews the prompt squashed and cut to 110 characters", () => {
    expect(promptPreview("")).toBe("未填写设定，使用默认说话方式。");
    expect(promptPreview("  a\n\n  b\tc ")).toBe("a b c");
    const long = "字".repeat(111);
    expect(promptPreview(long)).toBe(`${"字".repeat(110)}…`);
  });

  it("keeps at most four characters of a typed glyph, an emoji counting as one", () => {
    expect(clampGlyph("🦄🦄🦄🦄🦄")).toBe("🦄🦄🦄🦄");
    expect(clampGlyph("abcdef")).toBe("abcd");
    expect(clampGlyph("猫")).toBe("猫");
  });
});

describe("plugins", () => {
  it("splits a typed command at blanks into the program and its arguments", () => {
    expect(splitCommand("  npx -y  @scope/server   /work ")).toEqual({
      command: "npx",
      args: ["-y", "@scope/server", "/work"],
    });
    expect(splitCommand("   ")).toEqual({ command: "", args: [] });
  });

  it("puts the trimmed workspace where an entry asks for it, and drops it without one", () => {
    const git = CATALOGUE.find((e) => e.id === "git")!;
    expect(entryArgs(git, "  /home/me/proj ")).toEqual(["mcp-server-git", "--repository", "/home/me/proj"]);
    expect(entryArgs(git, "")).toEqual(["mcp-server-git", "--repository"]);
  });

  it.each([
    [
      "a workspace entry without a workspace",
      "filesystem",
      "",
      { npx: "/usr/bin/npx" },
      { error: "文件系统需要先在工作目录选择器里指定一个目录" },
    ],
    ["a missing runtime", "fetch", "/w", { npx: "/usr/bin/npx" }, { error: "网页抓取需要 uvx，当前没有找到它" }],
    [
      "a ready entry",
      "filesystem",
      "/w",
      { npx: "/usr/bin/npx" },
      { name: "filesystem", command: "npx", args: ["-y", "@modelcontextprotocol/server-filesystem", "/w"] },
    ],
    [
      "the reference server installs as demo",
      "everything",
      "",
      { npx: "x" },
      { name: "demo", command: "npx", args: ["-y", "@modelcontextprotocol/server-everything"] },
    ],
  ])("installing %s", (_n, id, ws, runtimes, want) => {
    expect(planInstall(CATALOGUE.find((e) => e.id === id)!, ws, runtimes)).toEqual(want);
  });

  it("offers the fifteen entries minus the installed servers, by server name", () => {
    expect(CATALOGUE).toHaveLength(15);
    const left = availableEntries([{ name: "filesystem" }, { name: "demo" }, { name: "unrelated" }]);
    expect(left).toHaveLength(13);
    expect(left.map((e) => e.id)).not.toContain("everything");
  });

  it("groups the tool catalogue by provider in first-seen order with five-name previews", () => {
    const t = (name: string, provider: string) => ({ name, description: "", provider });
    const groups = groupTools([
      t("a", ""),
      t("x", "mcp:fs"),
      t("b", "builtin"),
      t("c", ""),
      t("d", ""),
      t("e", ""),
      t("f", ""),
    ]);
    expect(groups.map((g) => [g.provider, g.tools.length])).toEqual([
      ["builtin", 6],
      ["mcp:fs", 1],
    ]);
    expect(groupPreview(groups[0].tools)).toBe("a · b · c · d · e · …");
    expect(groupPreview(groups[1].tools)).toBe("x");
  });
});
