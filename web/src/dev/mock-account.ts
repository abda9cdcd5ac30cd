// The scripted account service: login, keys, nodes, the welcome bonus and
// top-up. Query flags: `account=in` (logged in),
// `bonus=unclaimed|claimed|expired|none`, `topup=never` (an order is never paid).
import type { AccountSnapshot, AccountUser, ApiToken, TopUpOrder, WelcomeBonus } from "../api/generated";
import { DAY, nowSeconds as now, sleep, type Handlers } from "./mock-util";

const nodes = [
  {
    id: "primary",
    name: "主节点",
    baseUrl: "https://api.relay.test",
    chatBaseUrl: "https://api.relay.test/v1",
    officialUrl: "https://api.relay.test",
    primary: true,
  },
  {
    id: "backup",
    name: "备用节点",
    baseUrl: "https://backup.relay.test",
    chatBaseUrl: "https://backup.relay.test/v1",
    officialUrl: "https://backup.relay.test",
    primary: false,
  },
];

function token(id: number, name: string, key: string, status: number, extra: Partial<ApiToken> = {}): ApiToken {
  return {
    id,
    name,
    key,
    status,
    group: "default",
    expired_time: -1,
    remain_quota: 50_000_000,
    unlimited_quota: false,
    used_quota: 1_200_000,
    accessed_time: now() - 3600,
    created_time: now() - 40 * DAY,
    ...extra,
  };
}

export function accountHandlers(
  params: URLSearchParams,
  configured: () => boolean,
): { handlers: Handlers; loggedIn: () => boolean } {
  let loggedIn = params.get("account") === "in";
  let nodeId = "primary";
  const user: AccountUser = {
    id: 7,
    username: "xiaoman",
    display_name: "林小满",
    email: "xiaoman@example.com",
    role: 100,
    status: 1,
    group: "default",
    quota: 1_234_567_890,
    used_quota: 356_000_000,
    request_count: 48213,
    aff_code: "",
    aff_count: 0,
  };
  const tokens: ApiToken[] = [
    token(11, "日常", "sk-Qm7x************************aZ4k", 1),
    token(12, "团队共享", "sk-Hb2P************************Lw9e", 1, {
      unlimited_quota: true,
      group: "vip",
      expired_time: now() + 90 * DAY,
    }),
    token(13, "", "sk-T0c8************************pR1s", 2, { accessed_time: 0 }),
    token(14, "旧项目", "sk-Ee5v************************Yy0n", 3, { expired_time: now() - 10 * DAY }),
  ];
  let activeToken = loggedIn ? 11 : 0;
  const modelsOf = (id: number) =>
    id === 12
      ? ["deepseek-flash", "deepseek-reasoner", "gpt-4.1", "claude-sonnet", "qwen-max"]
      : ["deepseek-flash", "deepseek-reasoner", "qwen-plus"];

  const bonusFlag = params.get("bonus") ?? "unclaimed";
  let bonus: WelcomeBonus | null =
    bonusFlag === "none"
      ? null
      : {
          claimed: bonusFlag !== "unclaimed",
          claimed_at: bonusFlag === "unclaimed" ? 0 : now() - 3 * DAY,
          expires_at: bonusFlag === "expired" ? now() - 2 * DAY : bonusFlag === "claimed" ? now() + 27 * DAY : 0,
          expired: bonusFlag === "expired",
          quota: 2_500_000,
          balance: 2_500_000,
          validity_seconds: 30 * DAY,
        };

  const snapshot = (status = ""): AccountSnapshot => {
    const node = nodes.find((n) => n.id === nodeId)!;
    return {
      baseURL: node.baseUrl,
      chatBaseURL: node.chatBaseUrl,
      loggedIn,
      ...(loggedIn ? { user } : {}),
      tokens: loggedIn ? tokens : [],
      activeTokenId: loggedIn ? activeToken : 0,
      models: loggedIn && activeToken ? modelsOf(activeToken) : [],
      status,
      nodes,
      activeNodeId: nodeId,
      officialUrl: node.officialUrl,
      configured: loggedIn ? activeToken > 0 : configured(),
    };
  };
  const bonusResult = () =>
    loggedIn
      ? bonus
        ? { snapshot: snapshot(), bonus, error: "" }
        : { snapshot: snapshot(), bonus: {} as WelcomeBonus, error: "/api/user/welcome_bonus 请求失败 (HTTP 404)" }
      : { snapshot: snapshot(), bonus: {} as WelcomeBonus, error: "请先登录账号" };

  // top-up: an order counts as paid four seconds after it was made
  const orders = new Map<string, { order: TopUpOrder; at: number }>();

  return {
    loggedIn: () => loggedIn,
    handlers: {
      Account: () => snapshot(),
      Login: async (username: string, password: string) => {
        await sleep(500);
        if (!username || !password) throw new Error("请输入用户名和密码");
        if (password === "wrong") throw new Error("用户名或密码错误");
        loggedIn = true;
        activeToken = 11;
        return snapshot("已登录");
      },
      Logout: () => {
        loggedIn = false;
        activeToken = 0;
        return snapshot("已退出登录");
      },
      SelectToken: async (id: number) => {
        await sleep(300);
        const t = tokens.find((x) => x.id === id);
        if (!t || t.status !== 1) throw new Error("激活密钥失败：该密钥不可用");
        activeToken = id;
        return snapshot("已切换密钥");
      },
      SwitchNode: async (id: string) => {
        await sleep(300);
        const n = nodes.find((x) => x.id === id);
        if (!n) throw new Error(`未知的节点 "${id}"`);
        nodeId = id;
        return snapshot(`已切换到${n.name}`);
      },
      AccountModels: async () => {
        await sleep(300);
        if (!loggedIn) throw new Error("尚未登录");
        if (!activeToken) throw new Error("尚未选择密钥");
        return modelsOf(activeToken);
      },
      OpenConsole: () => {
        if (!loggedIn) throw new Error("当前环境不支持打开浏览器");
      },
      WelcomeBonus: () => bonusResult(),
      ClaimWelcomeBonus: async () => {
        await sleep(500);
        if (!loggedIn) return bonusResult();
        if (bonus && !bonus.claimed) {
          bonus = { ...bonus, claimed: true, claimed_at: now(), expires_at: now() + bonus.validity_seconds };
          user.quota += bonus.quota;
        }
        return bonusResult();
      },
      TopUpConfig: () => ({
        amounts: [10, 20, 50, 100, 200, 500],
        minTopUp: 5,
        methods: [
          { name: "支付宝", type: "alipay", icon: "", minTopUp: 5, manual: false },
          { name: "微信支付", type: "wxpay", icon: "", minTopUp: 5, manual: false },
          { name: "对公转账", type: "bank", icon: "", minTopUp: 5, manual: true },
        ],
        onlineEnabled: true,
        node: nodes.find((n) => n.id === nodeId)!.name,
        nodeId,
        error: loggedIn ? "" : "请先登录账号",
      }),
      StartTopUp: async (amount: number, method: string) => {
        await sleep(600);
        if (amount <= 0) throw new Error("充值金额必须大于 0");
        if (!method) throw new Error("请选择支付方式");
        const tradeNo = `TU${Date.now()}`;
        const order: TopUpOrder = {
          trade_no: tradeNo,
          amount,
          money: amount,
          pay_url: `${location.origin}/__mock-pay?trade_no=${tradeNo}&money=${amount.toFixed(2)}`,
          status: "pending",
        };
        orders.set(tradeNo, { order, at: Date.now() });
        return order;
      },
      CheckTopUp: (tradeNo: string) => {
        const o = orders.get(tradeNo);
        if (!o) return { trade_no: tradeNo, amount: 0, money: 0, pay_url: "", status: "pending" };
        if (params.get("topup") !== "never" && Date.now() - o.at >= 4000) {
          if (o.order.status !== "success") user.quota += o.order.amount * 500000;
          o.order.status = "success";
        }
        return { ...o.order, pay_url: "" };
      },
    },
  };
}
