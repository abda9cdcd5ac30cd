import { describe, expect, it } from "vitest";
import type { FileChange } from "../src/api/generated";
import { forkMessages } from "../src/state/branches";
import { historyOf } from "../src/state/conversation";
import { conversationsFrom, trimForSave } from "../src/state/storage";
import type { ChatMessage, Conversation } from "../src/state/types";
import { heldTurns, msg } from "./support/chat";
import type { Handlers } from "./support/fake-api";

const change: FileChange = {
  path: "/w/a.py",
  display: "a.py",
  kind: "edited",
  added: 1,
  removed: 1,
  linesBefore: 3,
  linesAfter: 3,
  preview: [{ kind: "add", oldNo: 0, newNo: 1, text: "x" }],
};

const base = (): ChatMessage[] => [
  msg("u1", "user", "q1"),
  msg("a1", "assistant", "ans1"),
  msg("u2", "user", "q2"),
  msg("a2", "assistant", "ans2", { changes: [change], changesTurn: "s-a2" }),
];

function setup(messages = base(), handlers: Handlers = {}) {
  const { store, turns, ctl, backend } = heldTurns(messages, handlers);
  const conv = () => store.getState().conversations[0];
  const texts = () => conv().messages.map((m) => m.content);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { store, turns, ctl, backend, conv, texts, settle };
}

describe("branches", () => {
  it("keeps what an edit replaces as an alternative; the one shown is the history sent", async () => {
    const { ctl, turns, conv, texts, settle } = setup();
    expect(ctl.turns.editAndResend("u2", "q2 better")).toBe("");
    await settle();
    expect(turns[0].prompt).toBe("q2 better");
    expect(turns[0].history).toEqual([
      { role: "user", content: "q1" },
      { role: "assistant", content: "ans1" },
    ]);
    turns[0].done.resolve("ans2 better");
    await settle();
    expect(texts()).toEqual(["q1", "ans1", "q2 better", "ans2 better"]);
    const head = conv().messages[2];
    expect(head.branch).toBe(1);
    expect(head.branches?.map((b) => b.map((m) => m.content))).toEqual([["q2", "ans2"], []]);

    // Paging back shows the original continuation whole, with its file changes.
    ctl.turns.switchBranch(head.id, 0);
    expect(texts()).toEqual(["q1", "ans1", "q2", "ans2"]);
    expect(conv().messages[3].changes).toEqual([change]);
    expect(conv().messages[2].branch).toBe(0);
    expect(historyOf(conv().messages).map((t) => t.content)).toEqual(["q1", "ans1", "q2", "ans2"]);

    // The next turn continues the branch shown.
    void ctl.turns.sendFromComposer("q3");
    await settle();
    expect(turns[1].history).toEqual(historyOf(base()));
    turns[1].done.resolve("ans3");
    await settle();
    ctl.turns.switchBranch("u2", 1);
    expect(texts()).toEqual(["q1", "ans1", "q2 better", "ans2 better"]);
    ctl.turns.switchBranch(conv().messages[2].id, 0);
    expect(texts()).toEqual(["q1", "ans1", "q2", "ans2", "q3", "ans3"]);
  });

  it("adds a third alternative at the same point, and keeps nested points inside the ones stored", async () => {
    const { ctl, turns, conv, texts, settle } = setup();
    ctl.turns.editAndResend("u1", "q1 b");
    await settle();
    turns[0].done.resolve("ans1 b");
    await settle();
    ctl.turns.editAndResend(conv().messages[0].id, "q1 c");
    await settle();
    turns[1].done.resolve("ans1 c");
    await settle();
    expect(conv().messages[0].branches?.map((b) => b[0]?.content)).toEqual(["q1", "q1 b", undefined]);
    expect(conv().messages[0].branch).toBe(2);
    ctl.turns.switchBranch(conv().messages[0].id, 0);
    expect(texts()).toEqual(["q1", "ans1", "q2", "ans2"]);
  });

  it("forks when a resend queued behind another conversation's turn is sent", async () => {
    const { ctl, store, turns, settle } = setup();
    const c = () => store.getState().conversations.find((x) => x.id === "c")!;
    store.dispatch({ type: "conv/new", id: "d", now: 1 });
    void ctl.turns.sendFromComposer("elsewhere");
    await settle();
    store.dispatch({ type: "conv/open", id: "c" });
    expect(ctl.turns.editAndResend("u2", "q2 later")).toBe("");
    expect(c().messages.map((m) => m.content)).toEqual(["q1", "ans1", "q2", "ans2"]);
    turns[0].done.resolve("ok");
    await settle();
    await settle();
    expect(turns[1].prompt).toBe("q2 later");
    expect(turns[1].history).toEqual(historyOf(base().slice(0, 2)));
    expect(c().messages.map((m) => m.content)).toEqual(["q1", "ans1", "q2 later", ""]);
    expect(c().messages[2].branches?.[0].map((m) => m.content)).toEqual(["q2", "ans2"]);
  });

  it("does not keep a continuation that holds only the same input and a failed reply", async () => {
    const failed = [msg("u1", "user", "q1"), msg("a1", "assistant", "", { error: "502" })];
    const { ctl, turns, conv, settle } = setup(failed);
    ctl.turns.resendFrom("a1");
    await settle();
    turns[0].done.resolve("fine");
    await settle();
    expect(conv().messages.map((m) => m.content)).toEqual(["q1", "fine"]);
    expect(conv().messages[0].branches).toBeUndefined();
  });

  it("refuses to page while the conversation works or when a summary would go", async () => {
    const { ctl, turns, conv, settle } = setup();
    ctl.turns.resendFrom("u2");
    await settle();
    const head = conv().messages[2].id;
    ctl.turns.switchBranch(head, 0);
    expect(conv().messages[2].branch).toBe(1);
    turns[0].done.resolve("again");
    await settle();

    // A compaction summary after the point: what it folded must stay sent.
    const summary = msg("sum", "user", "[compacted-history] s", {
      compaction: { replacedMessages: 2, keptMessages: 2, tokensBefore: 9, tokensAfter: 3, freedTokens: 6, at: 2 },
    });
    const s2 = setup([...conv().messages, summary]);
    s2.ctl.turns.switchBranch(head, 0);
    expect(s2.texts()).toEqual(["q1", "ans1", "q2", "again", "[compacted-history] s"]);
  });

  it("withdrawing or deleting at a branch point leaves the other continuations reachable", () => {
    const head = msg("u2b", "user", "q2 b", {
      branches: [[msg("u2", "user", "q2"), msg("a2", "assistant", "ans2")], [], [msg("u2c", "user", "q2 c")]],
      branch: 1,
    });
    const messages = [msg("u1", "user", "q1"), msg("a1", "assistant", "ans1"), head, msg("a2b", "assistant", "b")];

    const w = setup(messages);
    w.ctl.turns.withdraw("u2b");
    expect(w.texts()).toEqual(["q1", "ans1", "q2 c"]);
    expect(w.conv().messages[2].branches?.map((b) => b.length)).toEqual([2, 0]);
    w.ctl.turns.withdraw("u2c");
    expect(w.texts()).toEqual(["q1", "ans1", "q2", "ans2"]);
    expect(w.conv().messages[2].branches).toBeUndefined();
    w.ctl.turns.withdraw("u1");
    expect(w.texts()).toEqual([]);

    // Deleting the one message carrying the point moves the pager to the next.
    const d = setup(messages);
    d.ctl.turns.deleteMessage("u2b");
    expect(d.texts()).toEqual(["q1", "ans1", "b"]);
    expect(d.conv().messages[2].branch).toBe(1);
    d.ctl.turns.switchBranch("a2b", 0);
    expect(d.texts()).toEqual(["q1", "ans1", "q2", "ans2"]);
  });

  it("forks at the end of the list as a plain append", () => {
    const out = forkMessages([msg("u1", "user", "q")], 1, msg("u2", "user", "r"));
    expect(out.map((m) => m.id)).toEqual(["u1", "u2"]);
    expect(out[1].branches).toBeUndefined();
  });
});

describe("stored branches", () => {
  const stored = (): Conversation[] => {
    const long = "o".repeat(1000);
    const step = {
      index: 1,
      tool: "shell",
      input: "{}",
      output: long,
      err: "",
      durationMs: 1,
      outputBytes: 1000,
      truncated: false,
    };
    const kept = [
      msg("u2", "user", "q2"),
      msg("a2", "assistant", "ans2", { steps: [step], changes: [change], changesTurn: "s1" }),
    ];
    return [
      {
        id: "c",
        title: "t",
        createdAt: 1,
        updatedAt: 1,
        messages: [msg("u1", "user", "q1"), msg("u2b", "user", "q2 b", { branches: [kept, []], branch: 1 })],
      },
    ];
  };

  it("round-trips through a save, trimmed like the conversation", () => {
    const back = conversationsFrom(JSON.parse(JSON.stringify(trimForSave(stored()))));
    const head = back[0].messages[1];
    expect(head.branch).toBe(1);
    expect(head.branches?.[1]).toEqual([]);
    const a2 = head.branches?.[0][1];
    expect(a2?.content).toBe("ans2");
    expect(a2?.changesTurn).toBe("s1");
    expect(a2?.changes?.[0].preview).toEqual([]);
    expect(a2?.steps?.[0].output).toContain("…（已保存前 400 字符，完整输出 1000 字节）");
    // Saving again gives the same record.
    expect(trimForSave(back)).toEqual(back);
  });

  it.each([
    ["the shown slot holding messages", { branch: 0 }],
    ["an index out of range", { branch: 2 }],
    ["a single continuation", { branches: [[]], branch: 0 }],
    ["branches that are not lists", { branches: "x", branch: 0 }],
  ])("drops a branch point with %s and keeps the message", (_, bad) => {
    const raw = JSON.parse(JSON.stringify(stored()));
    Object.assign(raw[0].messages[1], bad);
    const back = conversationsFrom(raw);
    expect(back[0].messages[1].content).toBe("q2 b");
    expect(back[0].messages[1].branches).toBeUndefined();
    expect(back[0].messages[1].branch).toBeUndefined();
  });
});

describe("undoing a turn's file changes", () => {
  it("asks the backend by the turn's stream and marks the reply; a refusal changes nothing", async () => {
    let refuse = "「a.py」在这一轮之后又被修改过，没有撤销任何文件";
    const asked: string[] = [];
    const { ctl, conv } = setup(base(), {
      UndoTurnChanges: (id: string) => {
        asked.push(id);
        if (refuse) throw new Error(refuse);
        return ["a.py"];
      },
    });
    expect(await ctl.turns.undoFileChanges("a2")).toBe(refuse);
    expect(conv().messages[3].changesUndone).toBeUndefined();
    // Withdrawing with the undo: the refusal keeps the conversation whole.
    expect(await ctl.turns.withdrawTurn("u2", true)).toBe(refuse);
    expect(conv().messages).toHaveLength(4);

    refuse = "";
    expect(ctl.turns.undoableAfter("u1")).toEqual(["a2"]);
    expect(await ctl.turns.withdrawTurn("u2", true)).toBe("");
    expect(asked).toEqual(["s-a2", "s-a2", "s-a2"]);
    expect(conv().messages.map((m) => m.id)).toEqual(["u1", "a1"]);
  });

  it("remembers the turn of a reply that changed files", async () => {
    const { ctl, store, conv, settle } = setup([]);
    void ctl.turns.sendFromComposer("fix it");
    await settle();
    const streamId = Object.keys(store.getState().streams)[0];
    store.dispatch({ type: "chunks", chunks: [{ id: streamId, delta: "", done: true, error: "", changes: [change] }] });
    store.dispatch({ type: "turn/finish", streamId, result: { kind: "ask", text: "done" }, now: 5 });
    const reply = conv().messages[1];
    expect(reply.changes).toEqual([change]);
    expect(reply.changesTurn).toBe(streamId);
    expect(await ctl.turns.undoFileChanges(reply.id)).toMatch(/unknown operation/);
  });
});
