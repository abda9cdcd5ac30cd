// The scripted backend's account, top-up, persona, memory, skill and plugin
// operations, so that every settings panel can be looked at. Query flags:
// `account=in` (logged in), `bonus=unclaimed|claimed|expired|none`,
// `panels=empty` (no memories, skills or plugins), `runtimes=none`.
import type {
  AccountSnapshot,
  AccountUser,
  ApiToken,
  MCPServerStatus,
  MemoryEntry,
  OperationName,
  Persona,
  PersonaList,
  PermissionSnapshot,
  SkillEntry,
  ToolInfo,
  TopUpOrder,
  WelcomeBonus,
} from "../api/generated";

type Handlers = Partial<Record<OperationName, (...args: any[]) => unknown>>;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const DAY = 86_400;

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

const builtinPersonas: Persona[] = [
  { id: "mirelko", name: "莉薇朵", avatar: "🐱", description: "默认人设：热情、直白，说人话不绕弯", builtin: true },
  { id: "engineer", name: "严谨工程师", avatar: "🔧", description: "只讲结论和证据，先验证再回答", builtin: true },
  { id: "teacher", name: "耐心老师", avatar: "📚", description: "循序渐进讲解，多用类比和例子", builtin: true },
  { id: "reviewer", name: "毒舌审查员", avatar: "🔍", description: "专门挑毛病，优先指出风险和反例", builtin: true },
];
builtinPersonas[0].prompt =
  "You are Mirelko, a warm and capable desktop assistant living on the user's own machine. You speak plainly and directly: answer the question first, then explain only as much as is useful.";
builtinPersonas[1].prompt =
  "You are a senior engineer who values correctness above agreeableness. State conclusions first, then the evidence that supports them.";

const builtinTools: [string, string][] = [
  ["read", "Read a file with numbered lines."],
  ["write", "Create or overwrite a file."],
  ["edit", "Replace an exact piece of text in a file."],
  ["multi_edit", "Several exact replacements in one file, all or none."],
  ["apply_patch", "Apply a unified diff to files in the workspace."],
  ["ls", "List a directory."],
  ["glob", "Find files by glob pattern."],
  ["grep", "Search file contents by regular expression."],
  ["symbols", "Find where a symbol is defined and used."],
  ["shell", "Run a command in the detected shell."],
  ["run_tests", "Run the project's tests."],
  ["web_fetch", "Fetch a web page as text."],
  ["todo_write", "Keep the task list of this turn."],
  ["system_info", "Report the operating system, architecture and tools."],
  ["memory", "Keep a note that survives this conversation."],
  ["skill", "Work with installed Agent Skills."],
  ["subagent", "Delegate a side task to a sub-agent."],
  ["task", "Inspect background tasks."],
];

const fsTools: [string, string][] = [
  ["read_text_file", "Read the complete contents of a file as text."],
  ["write_file", "Create a new file or overwrite an existing one."],
  ["edit_file", "Make line-based edits to a text file."],
  ["create_directory", "Create a new directory or ensure it exists."],
  ["list_directory", "Get a detailed listing of all files and directories."],
  ["move_file", "Move or rename files and directories."],
  ["search_files", "Recursively search for files matching a pattern."],
  ["get_file_info", "Retrieve metadata about a file or directory."],
];

function token(id: number, name: string, key: string, status: number, extra: Partial<ApiToken> = {}): ApiToken {
  const now = Math.floor(Date.now() / 1000);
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
    accessed_time: now - 3600,
    created_time: now - 40 * DAY,
    ...extra,
  };
}

export interface PanelMockDeps {
  params: URLSearchParams;
  configured: () => boolean;
  permissions: () => PermissionSnapshot;
  setPermissions: (p: PermissionSnapshot) => void;
}

export function panelHandlers({ params, configured, permissions, setPermissions }: PanelMockDeps): Handlers {
  const now = () => Math.floor(Date.now() / 1000);
  const empty = params.get("panels") === "empty";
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

  let personas: PersonaList = { activeId: "mirelko", items: builtinPersonas.map((p) => ({ ...p })) };
  const withBuiltins = (items: Persona[]) => [
    ...items,
    ...builtinPersonas.filter((b) => !items.some((p) => p.id === b.id)).map((p) => ({ ...p })),
  ];

  const day = 86_400_000;
  let memories: MemoryEntry[] = empty
    ? []
    : [
        ["project", "项目用 Go 1.22，测试一律带 -race 运行。"],
        ["user", "回答用中文，先给结论，不要长篇大论。"],
        ["project", "缓存模块在 src/cache，LRU 的 Get 持有写锁。"],
        ["user", "提交信息用英文，动词开头。"],
        ["project", "CI 在 GitHub Actions 上跑，配置在 .github/workflows/ci.yml。"],
        ["user", "改动前先说明计划，涉及删除文件要先确认。"],
        ["project", "数据库迁移脚本放在 migrations/，按时间戳命名。"],
        ["user", "代码示例优先用 TypeScript。"],
        ["project", "前端用 pnpm，不要提交 package-lock.json。"],
      ].map(([kind, text], i) => ({
        id: `m${1718000000000 + i}-${i}`,
        kind,
        text,
        createdAt: Date.now() - (i + 2) * day,
        updatedAt: Date.now() - i * day - 3600_000,
        source: i % 3 === 0 ? "agent" : "user",
      }));

  let skills: SkillEntry[] = empty
    ? []
    : [
        {
          name: "changelog",
          description: "按约定格式整理 CHANGELOG：从提交历史归纳新增、修复与不兼容变更。",
          dir: "/home/me/project/.mirelko/skills/changelog",
          bytes: 2100,
        },
        {
          name: "pdf-forms",
          description: "Fill in PDF forms and extract their fields with the bundled scripts.",
          dir: "/home/me/project/.mirelko/skills/pdf-forms",
          companion: ["scripts/fill.py", "scripts/fields.py", "reference.md"],
          bytes: 5400,
        },
      ];

  let servers: (MCPServerStatus & { tools: [string, string][] })[] = empty
    ? []
    : [
        {
          name: "filesystem",
          command: "npx",
          args: ["-y", "@modelcontextprotocol/server-filesystem", "/home/me/project"],
          state: "connected",
          toolCount: fsTools.length,
          error: "",
          tools: fsTools,
        },
        {
          name: "time",
          command: "uvx",
          args: ["mcp-server-time"],
          state: "failed",
          toolCount: 0,
          error: 'exec: "uvx": executable file not found in $PATH',
          tools: [],
        },
        {
          name: "docs",
          command: "uvx",
          args: ["markitdown-mcp"],
          state: "disabled",
          toolCount: 0,
          error: "",
          tools: [],
        },
      ];
  const statuses = (): MCPServerStatus[] => servers.map(({ tools: _, ...s }) => ({ ...s }));
  const catalog = (): ToolInfo[] =>
    configured() || loggedIn
      ? [
          ...builtinTools.map(([name, description]) => ({ name, description, provider: "builtin" })),
          ...servers
            .filter((s) => s.state === "connected")
            .flatMap((s) =>
              s.tools.map(([name, description]) => ({
                name: `${s.name}__${name}`,
                description,
                provider: `mcp:${s.name}`,
              })),
            ),
        ]
      : [];

  const findServer = (name: string) => {
    const s = servers.find((x) => x.name === name);
    if (!s) throw new Error(`未找到名为 "${name}" 的服务器`);
    return s;
  };

  return {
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
    Personas: () => personas,
    SetActivePersona: (id: string) => {
      if (!personas.items.some((p) => p.id === id)) throw new Error(`未找到人设 "${id}"`);
      personas = { ...personas, activeId: id };
      return personas;
    },
    SavePersona: async (p: Persona) => {
      await sleep(250);
      if (!p.name.trim()) throw new Error("人设需要一个名字");
      if (!p.id) {
        const id = `persona_${Date.now()}000000`;
        personas = { activeId: id, items: [...personas.items, { ...p, id }] };
      } else {
        personas = {
          ...personas,
          items: personas.items.map((x) => (x.id === p.id ? { ...p, builtin: x.builtin } : x)),
        };
      }
      return personas;
    },
    DeletePersona: (id: string) => {
      const items = personas.items.filter((p) => p.id !== id);
      if (items.length === personas.items.length) throw new Error(`未找到人设 "${id}"`);
      personas = {
        activeId: personas.activeId === id ? (items[0]?.id ?? "") : personas.activeId,
        items: withBuiltins(items),
      };
      return personas;
    },
    Memories: () => memories,
    AddMemory: (kind: string, text: string) => {
      if (!configured() && !loggedIn) throw new Error("尚未配置，请先填写模型设置");
      const t = Date.now();
      memories = [
        {
          id: `m${t}-${memories.length}`,
          kind: kind === "project" ? "project" : "user",
          text,
          createdAt: t,
          updatedAt: t,
          source: "user",
        },
        ...memories,
      ];
      return memories;
    },
    ForgetMemory: (id: string) => {
      const before = memories.length;
      memories = memories.filter((m) => m.id !== id);
      if (memories.length === before) throw new Error(`没有找到记忆 ${id}`);
      return memories;
    },
    ClearMemories: () => {
      memories = [];
      return memories;
    },
    Skills: () => skills,
    InstallSkill: async (source: string) => {
      await sleep(1200);
      if (!/^(https?:\/\/)?github\.com\//.test(source)) throw new Error("目前只支持 github.com 的地址");
      const name = source.replace(/\/+$/, "").split("/").pop() || "skill";
      skills = [
        ...skills.filter((s) => s.name !== name),
        {
          name,
          description: "Installed from the address you gave.",
          dir: `/home/me/project/.mirelko/skills/${name}`,
          source,
          bytes: 900,
        },
      ].sort((a, b) => (a.name < b.name ? -1 : 1));
      return skills;
    },
    RemoveSkill: (name: string) => {
      if (!skills.some((s) => s.name === name)) throw new Error(`未找到技能 "${name}"`);
      skills = skills.filter((s) => s.name !== name);
      return skills;
    },
    RevealSkills: () => undefined,
    MCPServers: () => statuses(),
    PluginRuntimes: () =>
      params.get("runtimes") === "none"
        ? {}
        : { node: "/usr/bin/node", npx: "/usr/bin/npx", python3: "/usr/bin/python3" },
    AddMCPServer: async (name: string, command: string, args: string[]) => {
      await sleep(700);
      if (!name.trim() || !command.trim()) throw new Error("MCP 服务器需要名称和启动命令");
      if (/[\s_]/.test(name)) throw new Error("名称不能包含空格或下划线（会用于工具名前缀）");
      if (servers.some((s) => s.name === name)) throw new Error(`已存在名为 "${name}" 的服务器`);
      const ok = command === "npx";
      servers = [
        ...servers,
        {
          name,
          command,
          args,
          state: ok ? "connected" : "failed",
          toolCount: ok ? 3 : 0,
          error: ok ? "" : `exec: "${command}": executable file not found in $PATH`,
          tools: ok
            ? [
                ["echo", "Echoes back the input."],
                ["add", "Adds two numbers."],
                ["longRunningOperation", "Demonstrates a long running operation with progress updates."],
              ]
            : [],
        },
      ];
      return statuses();
    },
    SetMCPServerEnabled: async (name: string, enabled: boolean) => {
      await sleep(400);
      const s = findServer(name);
      s.state = enabled ? (s.tools.length > 0 || s.name === "filesystem" ? "connected" : "failed") : "disabled";
      s.toolCount = s.state === "connected" ? s.tools.length : 0;
      return statuses();
    },
    RemoveMCPServer: (name: string) => {
      findServer(name);
      servers = servers.filter((s) => s.name !== name);
      return statuses();
    },
    ReconnectMCPServers: async () => {
      await sleep(600);
      return statuses();
    },
    ToolCatalog: () => catalog(),
    ToolProviders: () => ["builtin", ...servers.filter((s) => s.state === "connected").map((s) => `mcp:${s.name}`)],
    SetDefaultPermission: (id: string) => {
      const snap = permissions();
      const p = snap.presets.find((x) => x.id === id);
      if (!p) throw new Error(`未知的权限预设 "${id}"`);
      if (p.sessionOnly) throw new Error(`${p.name} 只能用于当前会话`);
      setPermissions({ ...snap, default: id });
      return permissions();
    },
  };
}
