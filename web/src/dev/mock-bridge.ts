// A scripted stand-in backend for looking at the page without the program:
// only in development and harness builds (`?mock`), never in the shipped page.
// It answers every operation plausibly and plays a few turns with steps,
// diffs and the approval, plan and review questions.
import type { Bridge } from "../api/bridge";
import { copyText } from "../api/bridge";
import type { ChunkChannel } from "../api/events";
import {
  makeApi,
  type FileChange,
  type OperationName,
  type PermissionPreset,
  type PermissionSnapshot,
  type Step,
  type WireChunk,
} from "../api/generated";
import { KEYS, loadSettings, saveSettings } from "../state/storage";
import type { Theme } from "../state/types";
import { panelHandlers } from "./mock-panels";
import { seedConversations } from "./seed";

const presets: PermissionPreset[] = [
  {
    id: "read-only",
    name: "仅可查看",
    description: "只能读取文件与查看系统信息，不能执行任何命令。",
    sandbox: "read-only",
    approval: "ask",
    experimental: false,
    sessionOnly: false,
    confirm: false,
  },
  {
    id: "workspace-write",
    name: "工作区内修改",
    description: "可以在工作区目录内执行命令与读取文件。",
    sandbox: "workspace-write",
    approval: "ask",
    experimental: false,
    sessionOnly: false,
    confirm: false,
  },
  {
    id: "danger-full-access",
    name: "完全权限",
    description: "不限制工作目录，也不再逐步确认，可直接执行敏感操作。",
    sandbox: "danger-full-access",
    approval: "never",
    experimental: false,
    sessionOnly: false,
    confirm: true,
  },
  {
    id: "auto",
    name: "Auto review",
    description: "无沙箱运行；每次工具调用前由同一模型审查。",
    sandbox: "danger-full-access",
    approval: "ask",
    experimental: true,
    sessionOnly: true,
    confirm: true,
  },
];

export const sampleChange: FileChange = {
  path: "/home/me/project/src/cache/lru.go",
  display: "src/cache/lru.go",
  kind: "edited",
  added: 4,
  removed: 2,
  linesBefore: 40,
  linesAfter: 42,
  preview: [
    { kind: "ctx", oldNo: 0, newNo: 0, text: "…", gap: true },
    { kind: "ctx", oldNo: 12, newNo: 12, text: "func (c *LRU) Get(key string) (string, bool) {" },
    { kind: "del", oldNo: 13, newNo: 0, text: "\tc.mu.RLock()" },
    { kind: "del", oldNo: 14, newNo: 0, text: "\tdefer c.mu.RUnlock()" },
    { kind: "add", oldNo: 0, newNo: 13, text: "\t// Get moves the entry to the front, so it needs the write lock." },
    { kind: "add", oldNo: 0, newNo: 14, text: "\tc.mu.Lock()" },
    { kind: "add", oldNo: 0, newNo: 15, text: "\tdefer c.mu.Unlock()" },
    { kind: "add", oldNo: 0, newNo: 16, text: "\tif el, ok := c.items[key]; ok {" },
    { kind: "ctx", oldNo: 15, newNo: 17, text: "\t\tc.order.MoveToFront(el)" },
    { kind: "ctx", oldNo: 0, newNo: 0, text: "…", gap: true },
  ],
};

const createdChange: FileChange = {
  path: "/home/me/project/src/cache/lru_test.go",
  display: "src/cache/lru_test.go",
  kind: "created",
  added: 3,
  removed: 0,
  linesBefore: 0,
  linesAfter: 3,
  preview: [
    { kind: "add", oldNo: 0, newNo: 1, text: "package cache" },
    { kind: "add", oldNo: 0, newNo: 2, text: "" },
    { kind: "add", oldNo: 0, newNo: 3, text: "func TestEviction(t *testing.T) { /* … */ }" },
  ],
};

export function step(index: number, tool: string, input: string, output: string, err = ""): Step {
  return {
    index,
    tool,
    input,
    output,
    err,
    durationMs: 40 + index * 130,
    outputBytes: output.length,
    truncated: false,
  };
}

const reply = `我先看了一下 \`lru.go\`：**Get 在读锁下移动链表节点**，这在并发读时会破坏链表。

修复思路：

1. \`Get\` 改用写锁（它会修改顺序）；
2. 加一个并发测试，用 \`-race\` 跑。

\`\`\`go
func (c *LRU) Get(key string) (string, bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if el, ok := c.items[key]; ok {
		c.order.MoveToFront(el)
		return el.Value.(*entry).value, true
	}
	return "", false
}
\`\`\`

运行 \`go test -race ./...\` 之后全部通过。详情见 https://go.dev/doc/articles/race_detector 。`;

type Waiter = (v: { approve: boolean; reason: string }) => void;

export interface MockControls {
  /** Streams `n` chunks of Markdown into the next turn, as fast as the page takes them. */
  /** Streams `n` chunks into the next turn; "code" makes it one code block of `n` lines. */
  benchStream(n: number, kind?: "mixed" | "code"): void;
  seed(count: number): void;
}

declare global {
  interface Window {
    __quorrinMock?: MockControls;
  }
}

export function mockBridge(channel: ChunkChannel): Bridge {
  const params = new URLSearchParams(location.search);
  if (params.has("seed")) seedConversations(Number(params.get("seed")) || 6);
  if (!params.has("fresh") && !localStorage.getItem(KEYS.settings)) {
    saveSettings({ ...loadSettings(), apiKey: "sk-demo" });
  }
  if (params.has("theme")) saveSettings({ ...loadSettings(), theme: params.get("theme") as Theme });
  let snapshot: PermissionSnapshot = {
    presets,
    current: presets[1],
    default: "workspace-write",
    workspace: "/home/me/project",
    shellIsSandboxed: true,
    sandboxNote: "命令在工作区外的写入由内核阻止（Landlock ABI 7）。",
    readOnlyWithoutAsking: true,
    mcpScope: [],
    todos: [],
  };
  // What the user allowed per conversation, and what each open question would allow.
  const rules = new Map<string, Set<string>>();
  const offers = new Map<string, string[]>();
  let conversation = "";
  const allowed = (needed: string[]) => needed.length > 0 && needed.every((r) => rules.get(conversation)?.has(r));
  let modes: Record<string, boolean> = { selfTest: false, plan: false, review: false, collab: false };
  let configured = params.has("configured") || !params.has("fresh");
  let cancel: (() => void) | null = null;
  let benchChunks = 0;
  let benchKind: "mixed" | "code" = "mixed";
  const waiting = new Map<string, Waiter>();

  const emit = (c: Partial<WireChunk> & { id: string }) => channel.push([{ delta: "", done: false, error: "", ...c }]);
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
  const ask = (id: string) => new Promise<{ approve: boolean; reason: string }>((r) => waiting.set(id, r));

  async function turn(id: string, prompt: string): Promise<string> {
    let stopped = false;
    cancel = () => (stopped = true);
    const done = (extra: Partial<WireChunk> = {}) => {
      emit({ id, done: true, ...extra });
      cancel = null;
    };
    if (benchChunks > 0) {
      const n = benchChunks;
      benchChunks = 0;
      const block = "这是一段用于测量的回复文字，带一些 `code` 和 **强调**。\n";
      for (let i = 0; i < n; i++) {
        let delta = block;
        if (benchKind === "code") delta = i === 0 ? "```ts\n" : `  const v${i} = compute(${i}, "text"); // step ${i}\n`;
        else if (i % 50 === 0) delta = "\n```ts\nconst value = compute(" + i + ");\n";
        else if (i % 50 === 10) delta = "```\n\n";
        emit({ id, delta });
        if (i % 25 === 0) await sleep(0);
      }
      done();
      return "";
    }
    if (/报错|error/i.test(prompt)) {
      await sleep(300);
      done({ error: "upstream 502: bad gateway（中转暂时不可用）" });
      return "error: upstream 502: bad gateway（中转暂时不可用）";
    }
    emit({ id, reasoning: "用户想让我检查缓存的并发安全。先读文件，再决定要不要改。" });
    await sleep(250);
    if (/计划|plan/i.test(prompt)) {
      emit({
        id,
        plan: {
          id: "pl-1",
          summary: "修复 LRU 缓存的并发问题",
          steps: ["读取 src/cache/lru.go", "把 Get 改为写锁", "补充并发测试并用 -race 运行"],
          risks: ["写锁会降低高并发读的吞吐"],
        },
      });
      const a = await ask("pl-1");
      if (!a.approve) {
        emit({ id, delta: `好的，不执行这个计划。${a.reason ? `理由：${a.reason}` : ""}` });
        done();
        return "";
      }
    }
    if (/key|密钥/i.test(prompt)) {
      await sleep(300);
      const error = "chat stream failed: error, status code: 401, status: 401 Unauthorized, message: Invalid token";
      done({ error });
      return `error: ${error}`;
    }
    if (/pytest|跑测试/.test(prompt)) {
      emit({ id, retry: { attempt: 1, attempts: 3, delaySeconds: 2, status: 429, reason: "Rate limit reached" } });
      await sleep(/retry|限流/.test(prompt) ? 60000 : 1200);
      const needed = ["shell:pytest"];
      let approve = allowed(needed);
      if (!approve) {
        offers.set("ap-2", needed);
        emit({
          id,
          approval: {
            id: "ap-2",
            tool: "shell",
            input: '{"command":"pytest -q tests/test_cache.py"}',
            summary: "在工作区运行一条命令",
            command: "pytest -q tests/test_cache.py",
            rules: needed,
            changes: [],
          },
        });
        approve = (await ask("ap-2")).approve;
      }
      emit({
        id,
        step: step(
          1,
          "shell",
          '{"command":"pytest -q tests/test_cache.py"}',
          approve ? "F.\n=== FAILURES ===\ntest_evicts_oldest: assert 3 == 2\n1 failed, 1 passed in 0.12s" : "",
          approve ? "exit status 1" : "用户拒绝执行该工具调用",
        ),
      });
      emit({ id, delta: approve ? "测试有一个失败：`test_evicts_oldest`，淘汰顺序不对。" : "你拒绝了运行测试。" });
      emit({ id, usage: { promptTokens: 6100, completionTokens: 90, totalTokens: 6190, cachedTokens: 0 } });
      done();
      return "";
    }
    if (/编辑审批|改一处/.test(prompt)) {
      emit({
        id,
        approval: {
          id: "ap-3",
          tool: "edit",
          input: '{"file_path":"src/cache/lru.go","old_string":"c.mu.RLock()","new_string":"c.mu.Lock()"}',
          summary: "修改文件 src/cache/lru.go",
          command: "",
          rules: ["edit"],
          changes: [sampleChange],
        },
      });
      const a = await ask("ap-3");
      emit({ id, delta: a.approve ? "已修改。" : "好的，不改。" });
      done();
      return "";
    }
    if (/system_info|机器|允许/.test(prompt) || /工具/.test(prompt)) {
      offers.set("ap-1", ["system_info"]);
      emit({
        id,
        approval: { id: "ap-1", tool: "system_info", input: "{}", summary: "查看系统信息", rules: ["system_info"] },
      });
      const a = await ask("ap-1");
      emit({
        id,
        step: step(
          1,
          "system_info",
          "{}",
          a.approve ? "os: linux\narch: amd64\ncpus: 2" : "",
          a.approve ? "" : "用户拒绝执行该工具调用",
        ),
      });
      emit({
        id,
        delta: a.approve ? "这台机器是 **Linux / amd64**，2 个 CPU 核心。" : "你拒绝了这次调用，我就不查了。",
      });
      emit({ id, usage: { promptTokens: 5400, completionTokens: 120, totalTokens: 5520, cachedTokens: 2048 } });
      done();
      return "";
    }
    emit({
      id,
      step: step(
        1,
        "read",
        '{"path":"src/cache/lru.go"}',
        'package cache\n\nimport (\n\t"container/list"\n\t"sync"\n)\n…',
      ),
    });
    emit({
      id,
      todos: [
        { content: "读取 lru.go", status: "completed" },
        { content: "修复 Get 的锁", status: "in_progress" },
        { content: "补充并发测试", status: "pending" },
      ],
    });
    await sleep(200);
    emit({
      id,
      step: step(
        2,
        "edit",
        '{"path":"src/cache/lru.go","old":"c.mu.RLock()","new":"c.mu.Lock()"}',
        "edited src/cache/lru.go (+4 -2)",
      ),
    });
    emit({
      id,
      step: step(3, "shell", '{"command":"go test -race ./..."}', "ok  \texample.com/project/cache\t1.204s"),
    });
    emit({
      id,
      subagent: {
        name: "tester",
        status: "completed",
        report: "并发测试已通过，-race 无报告。",
        rounds: 3,
        elapsedMs: 0,
        started: "",
        finished: "",
      },
    });
    for (const piece of reply.match(/[\s\S]{1,12}/g) ?? []) {
      if (stopped) {
        done();
        return "canceled";
      }
      emit({ id, delta: piece });
      await sleep(18);
    }
    emit({ id, usage: { promptTokens: 23800, completionTokens: 860, totalTokens: 24660, cachedTokens: 12000 } });
    if (/审阅|review/i.test(prompt)) {
      emit({ id, review: { id: "rv-1", changes: [sampleChange, createdChange] } });
      const a = await ask("rv-1");
      if (!a.approve) {
        emit({ id, delta: "\n\n改动已回滚。" });
        done();
        return "";
      }
    }
    done({ changes: [sampleChange, createdChange] });
    return "";
  }

  const handlers: Partial<Record<OperationName, (...args: any[]) => unknown>> = {
    ...panelHandlers({
      params,
      configured: () => configured,
      permissions: () => snapshot,
      setPermissions: (p) => (snapshot = p),
    }),
    ApplySettings: (_u: string, key: string, model: string) => {
      configured = !!key;
      return key ? `configured: model=${model || "gpt-4o-mini"}` : "error: 请先填写 API Key，或登录账号以自动获取";
    },
    Permissions: () => snapshot,
    Tools: () =>
      configured
        ? [
            "read",
            "write",
            "edit",
            "multi_edit",
            "apply_patch",
            "ls",
            "glob",
            "grep",
            "symbols",
            "shell",
            "run_tests",
            "web_fetch",
            "todo_write",
            "system_info",
            "memory",
            "skill",
            "subagent",
            "task",
          ]
        : [],
    AgentModes: () => modes,
    SetAgentModes: (selfTest: boolean, plan: boolean, review: boolean, collab: boolean) => {
      modes = { selfTest, plan, review, collab };
      return "ok";
    },
    SetPermission: (id: string) => {
      const p = presets.find((x) => x.id === id);
      if (!p) throw new Error(`未知的权限预设 "${id}"`);
      if (p.id !== snapshot.current.id) rules.clear();
      snapshot = { ...snapshot, current: p };
      return snapshot;
    },
    PickWorkspace: () => snapshot,
    SetWorkspace: (path: string) => {
      if (!path.startsWith("/")) throw new Error(`工作目录无效：stat ${path}: no such file or directory`);
      snapshot = { ...snapshot, workspace: path };
      return snapshot;
    },
    RevealInExplorer: () => undefined,
    ProviderModels: async (url: string) => {
      await sleep(300);
      if (url.includes("deepseek")) return ["deepseek-chat", "deepseek-reasoner"];
      return ["gpt-4o-mini", "gpt-4o", "gpt-4.1", "gpt-4.1-mini", "o3-mini", "o4-mini"];
    },
    AskStream: (id: string, prompt: string) => turn(id, prompt),
    Ask: async (id: string, prompt: string) => {
      await turn(id, prompt);
      return reply;
    },
    StopStream: () => {
      if (!cancel) return "idle";
      cancel();
      return "stopping";
    },
    ResolveApproval: (id: string, allow: boolean) => (
      waiting.get(id)?.({ approve: allow, reason: "" }),
      waiting.delete(id) ? "resolved" : "unknown"
    ),
    AllowForConversation: (id: string) => {
      const needed = offers.get(id) ?? [];
      const set = rules.get(conversation) ?? new Set<string>();
      needed.forEach((r) => set.add(r));
      rules.set(conversation, set);
      waiting.get(id)?.({ approve: true, reason: "" });
      return waiting.delete(id) ? "resolved" : "unknown";
    },
    SetConversation: (_streamId: string, convId: string) => {
      conversation = convId;
      return [...(rules.get(convId) ?? [])].sort();
    },
    ConversationRules: (convId: string) => [...(rules.get(convId) ?? [])].sort(),
    RevokeConversationRule: (convId: string, rule: string) => {
      rules.get(convId)?.delete(rule);
      return [...(rules.get(convId) ?? [])].sort();
    },
    SetReadOnlyWithoutAsking: (on: boolean) => (snapshot = { ...snapshot, readOnlyWithoutAsking: on }),
    ResolvePlan: (id: string, approve: boolean, reason: string) => (
      waiting.get(id)?.({ approve, reason }),
      waiting.delete(id) ? "resolved" : "unknown"
    ),
    ResolveReview: (id: string, approve: boolean, reason: string) => (
      waiting.get(id)?.({ approve, reason }),
      waiting.delete(id) ? "resolved" : "unknown"
    ),
    CompactContextStream: async (id: string, history: unknown[]) => {
      const summary = "[compacted-history]\n用户在修 LRU 缓存的并发问题：Get 改为写锁，已补并发测试，-race 通过。";
      for (const piece of summary.match(/[\s\S]{1,8}/g) ?? []) {
        emit({ id, delta: piece });
        await sleep(30);
      }
      emit({ id, done: true });
      return {
        summary,
        marker: "[compacted-history]",
        replacedMessages: history.length - 4,
        keptMessages: 4,
        tokensBefore: 9000,
        tokensAfter: 2100,
        freedTokens: 6900,
        compacted: true,
      };
    },
  };

  window.__quorrinMock = {
    benchStream: (n, kind = "mixed") => {
      benchChunks = n;
      benchKind = kind;
    },
    seed: (n) => seedConversations(n),
  };

  return {
    kind: params.get("mock") === "window" ? "window" : "browser",
    api: makeApi(async (op, args) => {
      const h = handlers[op];
      if (!h) throw new Error(`${op}: 演示后端未实现`);
      return h(...args);
    }),
    subscribe: (l) => channel.subscribe(l),
    ready: () => {
      document.documentElement.dataset.ready = "true";
    },
    openExternal: (url) => window.open(url, "_blank", "noopener,noreferrer"),
    copyText,
  };
}
