// A scripted stand-in backend for looking at the page without the program:
// only in development and harness builds (`?mock`), never in the shipped page.
// It answers every operation plausibly and plays a few turns with steps,
// diffs and the approval, plan and review questions.
import type { Bridge } from "../api/bridge";
import { copyText } from "../api/bridge";
import type { ChunkChannel } from "../api/events";
import { makeApi, type PermissionSnapshot } from "../api/generated";
import { KEYS, loadSettings, saveSettings } from "../state/storage";
import type { Theme } from "../state/types";
import { presets, reply } from "./mock-fixtures";
import { panelHandlers } from "./mock-panels";
import { storageHandlers } from "./mock-storage";
import { TurnPlayer } from "./mock-turn";
import { sleep, type Handlers } from "./mock-util";
import { seedConversations } from "./seed";

export interface MockControls {
  /** Streams `n` chunks of Markdown into the next turn, as fast as the page takes them; "code" makes it one code block of `n` lines. */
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
  let modes: Record<string, boolean> = { selfTest: false, plan: false, review: false, collab: false };
  let configured = params.has("configured") || !params.has("fresh");
  const player = new TurnPlayer(channel);

  const handlers: Handlers = {
    ...storageHandlers(params),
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
      if (p.id !== snapshot.current.id) player.rules.clear();
      snapshot = { ...snapshot, current: p };
      return snapshot;
    },
    SetReadOnlyWithoutAsking: (on: boolean) => (snapshot = { ...snapshot, readOnlyWithoutAsking: on }),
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
    AskStream: (id: string, prompt: string) => player.turn(id, prompt),
    Ask: async (id: string, prompt: string) => {
      await player.turn(id, prompt);
      return reply;
    },
    StopStream: () => player.stop(),
    // The mock's turns change no real files: an undo restores the sample's display paths.
    UndoTurnChanges: async () => {
      await sleep(200);
      return ["src/cache/lru.go", "src/cache/lru_test.go"];
    },
    ResolveApproval: (id: string, allow: boolean) => player.answer(id, { approve: allow, reason: "" }),
    AllowForConversation: (id: string) => player.allowForConversation(id),
    SetConversation: (streamId: string, convId: string) => player.rules.name(streamId, convId),
    ConversationRules: (convId: string) => player.rules.list(convId),
    RevokeConversationRule: (convId: string, rule: string) => player.rules.revoke(convId, rule),
    ResolvePlan: (id: string, approve: boolean, reason: string) => player.answer(id, { approve, reason }),
    ResolveReview: (id: string, approve: boolean, reason: string) => player.answer(id, { approve, reason }),
    CompactContextStream: async (id: string, history: unknown[]) => {
      const summary = "[compacted-history]\n用户在修 LRU 缓存的并发问题：Get 改为写锁，已补并发测试，-race 通过。";
      for (const piece of summary.match(/[\s\S]{1,8}/g) ?? []) {
        player.emit({ id, delta: piece });
        await sleep(30);
      }
      player.emit({ id, done: true });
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
    benchStream: (n, kind = "mixed") => player.benchNext(n, kind),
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
