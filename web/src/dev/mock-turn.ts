// The scripted backend's turns: a reply streamed with reasoning, steps,
// a todo list, a sub-agent and usage; an upstream failure; the approval,
// plan and review questions, which wait for the page's answer; and the
// benchmark's long streams.
import type { ChunkChannel } from "../api/events";
import type { WireChunk } from "../api/generated";
import { createdChange, reply, sampleChange, step } from "./mock-fixtures";
import { sleep } from "./mock-util";

type Answer = { approve: boolean; reason: string };

export class TurnPlayer {
  private cancel: (() => void) | null = null;
  private benchChunks = 0;
  private benchKind: "mixed" | "code" = "mixed";
  private waiting = new Map<string, (a: Answer) => void>();

  constructor(private channel: ChunkChannel) {}

  emit(c: Partial<WireChunk> & { id: string }): void {
    this.channel.push([{ delta: "", done: false, error: "", ...c }]);
  }

  /** The next turn streams `n` chunks of Markdown, or with "code" one code block of `n` lines. */
  benchNext(n: number, kind: "mixed" | "code"): void {
    this.benchChunks = n;
    this.benchKind = kind;
  }

  /** "stopping", or "idle" when no turn runs. */
  stop(): string {
    if (!this.cancel) return "idle";
    this.cancel();
    return "stopping";
  }

  /** Answers a question a turn waits on: "resolved", or "unknown". */
  answer(id: string, a: Answer): string {
    this.waiting.get(id)?.(a);
    return this.waiting.delete(id) ? "resolved" : "unknown";
  }

  private ask(id: string): Promise<Answer> {
    return new Promise((r) => this.waiting.set(id, r));
  }

  async turn(id: string, prompt: string): Promise<string> {
    let stopped = false;
    this.cancel = () => (stopped = true);
    const done = (extra: Partial<WireChunk> = {}) => {
      this.emit({ id, done: true, ...extra });
      this.cancel = null;
    };
    if (this.benchChunks > 0) {
      const n = this.benchChunks;
      this.benchChunks = 0;
      const block = "这是一段用于测量的回复文字，带一些 `code` 和 **强调**。\n";
      for (let i = 0; i < n; i++) {
        let delta = block;
        if (this.benchKind === "code")
          delta = i === 0 ? "```ts\n" : `  const v${i} = compute(${i}, "text"); // step ${i}\n`;
        else if (i % 50 === 0) delta = "\n```ts\nconst value = compute(" + i + ");\n";
        else if (i % 50 === 10) delta = "```\n\n";
        this.emit({ id, delta });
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
    this.emit({ id, reasoning: "用户想让我检查缓存的并发安全。先读文件，再决定要不要改。" });
    await sleep(250);
    if (/计划|plan/i.test(prompt)) {
      this.emit({
        id,
        plan: {
          id: "pl-1",
          summary: "修复 LRU 缓存的并发问题",
          steps: ["读取 src/cache/lru.go", "把 Get 改为写锁", "补充并发测试并用 -race 运行"],
          risks: ["写锁会降低高并发读的吞吐"],
        },
      });
      const a = await this.ask("pl-1");
      if (!a.approve) {
        this.emit({ id, delta: `好的，不执行这个计划。${a.reason ? `理由：${a.reason}` : ""}` });
        done();
        return "";
      }
    }
    if (/system_info|机器|允许/.test(prompt) || /工具/.test(prompt)) {
      this.emit({ id, approval: { id: "ap-1", tool: "system_info", input: "{}" } });
      const a = await this.ask("ap-1");
      this.emit({
        id,
        step: step(
          1,
          "system_info",
          "{}",
          a.approve ? "os: linux\narch: amd64\ncpus: 2" : "",
          a.approve ? "" : "用户拒绝执行该工具调用",
        ),
      });
      this.emit({
        id,
        delta: a.approve ? "这台机器是 **Linux / amd64**，2 个 CPU 核心。" : "你拒绝了这次调用，我就不查了。",
      });
      this.emit({ id, usage: { promptTokens: 5400, completionTokens: 120, totalTokens: 5520, cachedTokens: 2048 } });
      done();
      return "";
    }
    this.emit({
      id,
      step: step(
        1,
        "read",
        '{"path":"src/cache/lru.go"}',
        'package cache\n\nimport (\n\t"container/list"\n\t"sync"\n)\n…',
      ),
    });
    this.emit({
      id,
      todos: [
        { content: "读取 lru.go", status: "completed" },
        { content: "修复 Get 的锁", status: "in_progress" },
        { content: "补充并发测试", status: "pending" },
      ],
    });
    await sleep(200);
    this.emit({
      id,
      step: step(
        2,
        "edit",
        '{"path":"src/cache/lru.go","old":"c.mu.RLock()","new":"c.mu.Lock()"}',
        "edited src/cache/lru.go (+4 -2)",
      ),
    });
    this.emit({
      id,
      step: step(3, "shell", '{"command":"go test -race ./..."}', "ok  \texample.com/project/cache\t1.204s"),
    });
    this.emit({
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
      this.emit({ id, delta: piece });
      await sleep(18);
    }
    this.emit({ id, usage: { promptTokens: 23800, completionTokens: 860, totalTokens: 24660, cachedTokens: 12000 } });
    if (/审阅|review/i.test(prompt)) {
      this.emit({ id, review: { id: "rv-1", changes: [sampleChange, createdChange] } });
      const a = await this.ask("rv-1");
      if (!a.approve) {
        this.emit({ id, delta: "\n\n改动已回滚。" });
        done();
        return "";
      }
    }
    done({ changes: [sampleChange, createdChange] });
    return "";
  }
}
