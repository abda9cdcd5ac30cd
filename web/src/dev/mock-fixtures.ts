// What the scripted backend shows: the permission presets, the sample
// changes and steps, the reply of a played turn.
import type { FileChange, PermissionPreset, Step } from "../api/generated";

export const presets: PermissionPreset[] = [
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

export const createdChange: FileChange = {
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

export const reply = `我先看了一下 \`lru.go\`：**Get 在读锁下移动链表节点**，这在并发读时会破坏链表。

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
