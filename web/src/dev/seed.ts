// Sample conversations for the dev harness and the benchmark.
import { KEYS, writeJSON } from "../state/storage";
import type { ChatMessage, Conversation } from "../state/types";
import { sampleChange, step } from "./mock-fixtures";

const answer = (i: number) => `第 ${i} 轮的回答：缓存的 \`Get\` 现在持有写锁。

| 场景 | 读锁 | 写锁 |
| --- | --- | --- |
| 单线程 | ✓ | ✓ |
| 并发读 | ✗ 链表损坏 | ✓ |

\`\`\`go
c.mu.Lock()
defer c.mu.Unlock()
\`\`\`

下一步可以考虑分片，降低锁竞争。`;

// A reply with long numbered and task lists, for the screenshots of Markdown.
const lifetimes = `好的，我们一步一步来。

${[
  "借用不能比值活得久",
  "\`'a\` 是一个名字，不是时长",
  "函数签名把输入和输出连起来",
  "省略规则一：每个引用参数各有一个",
  "省略规则二：只有一个输入时输出跟它",
  "省略规则三：方法里输出跟 \`&self\`",
  "结构体里的引用要标注",
  "\`'static\` 活到程序结束",
  "泛型约束 \`T: 'a\`",
  "高阶生命周期 \`for<'a>\`",
  "协变与逆变",
  "常见报错 E0597 与 E0106",
]
  .map((t, i) => `${i + 1}. ${t}`)
  .join("\n")}

- [x] 读完所有权一章
- [x] 写出第一个带 \`'a\` 的函数
- [ ] 改好 \`Parser<'src>\` 的报错
- [ ] 读 Rustonomicon 的子类型一节`;

// A reply with maths, for the screenshots of formulas: inline, display, a
// price that is not maths, and one formula KaTeX cannot typeset.
const quadratic = String.raw`对 $ax^2 + bx + c = 0$（$a \neq 0$）配方：

$$
x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}
$$

判别式 $\Delta = b^2 - 4ac$ 决定根的个数；求和写作 $$\sum_{i=1}^{n} x_i = -\frac{b}{a}$$ 也成立。

这本书 $5，影印版 $10，都不是公式；写错的 $\frac{1}{$ 按原样显示。`;

/** Writes `turns` turns into the first conversation and a few short others. */
export function seedConversations(turns: number): void {
  const now = Date.now();
  const day = 86_400_000;
  const messages: ChatMessage[] = [];
  for (let i = 1; i <= turns; i++) {
    const t = now - (turns - i) * 60_000;
    messages.push({
      id: `u${i}`,
      role: "user",
      content: i === 1 ? "帮我看看 src/cache/lru.go 为什么在并发下会崩" : `继续第 ${i} 步：再检查一下边界情况`,
      createdAt: t,
    });
    const m: ChatMessage = {
      id: `a${i}`,
      role: "assistant",
      content: `> 已调用工具 \`read\`\n\n${answer(i)}`,
      createdAt: t + 1000,
      elapsedMs: 8200,
      reasoning: "先读文件确认锁的用法，再决定改法。",
      reasoningMs: 4200,
      steps: [
        step(1, "read", '{"path":"src/cache/lru.go"}', "package cache\n…"),
        step(2, "shell", '{"command":"go test -race ./..."}', "ok  \tcache\t1.2s"),
      ],
      usage: { promptTokens: 12000 + i * 40, completionTokens: 640, totalTokens: 12640 + i * 40, cachedTokens: 6000 },
    };
    if (i % 3 === 0) {
      m.changes = [sampleChange];
      m.changesTurn = `seed-turn-${i}`;
    }
    // The second input was edited once: the first wording stays as a branch.
    if (i === 2) {
      const asked = messages[messages.length - 1];
      asked.branches = [
        [
          { id: "u2-first", role: "user", content: "继续：顺便把容量改成可配置", createdAt: t - 30_000 },
          { id: "a2-first", role: "assistant", content: "可以，容量从构造参数传入。", createdAt: t - 29_000 },
        ],
        [],
      ];
      asked.branch = 1;
    }
    messages.push(m);
  }
  if (turns >= 3) {
    messages.push({ id: "u-err", role: "user", content: "再跑一遍完整测试", createdAt: now - 1000 });
    messages.push({
      id: "a-err",
      role: "assistant",
      content: "",
      createdAt: now - 500,
      error: "upstream 502: bad gateway（中转暂时不可用）",
    });
  }
  const first: Conversation = {
    id: "seed-main",
    title: "LRU 缓存的并发问题",
    createdAt: now - day,
    updatedAt: now,
    messages,
  };
  const others: Conversation[] = [
    ["seed-2", "解释 Rust 的生命周期", now - 3600_000],
    ["seed-3", "写一个 Makefile", now - day - 3600_000],
    ["seed-4", "排查 nginx 502", now - 3 * day],
    ["seed-5", "周报提纲", now - 9 * day],
    ["seed-6", "推导求根公式", now - 10 * day],
  ].map(([id, title, at]) => ({
    id: id as string,
    title: title as string,
    createdAt: at as number,
    updatedAt: at as number,
    messages: [
      { id: `${id}-u`, role: "user", content: title as string, createdAt: at as number },
      {
        id: `${id}-a`,
        role: "assistant",
        content: id === "seed-2" ? lifetimes : id === "seed-6" ? quadratic : "好的，我们一步一步来。",
        createdAt: at as number,
      },
    ],
  }));
  writeJSON(KEYS.sessions, [first, ...others]);
  localStorage.setItem(KEYS.active, "seed-main");
}
