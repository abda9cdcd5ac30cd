import { describe, expect, it } from "vitest";
import { shortcutFor, type KeyPlace, type KeyPress } from "../src/app/shortcuts";
import { messageTime } from "../src/state/format";
import { findInMessages, foldCase, searchConversations, snippetAt } from "../src/state/search";
import type { ChatMessage, Conversation } from "../src/state/types";
import { describeCall } from "../src/ui/chat/tool-labels";

let next = 0;
const msg = (role: "user" | "assistant", content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: `m${next++}`,
  role,
  content,
  createdAt: 1,
  ...extra,
});
const conv = (id: string, title: string, updatedAt: number, messages: ChatMessage[]): Conversation => ({
  id,
  title,
  createdAt: 0,
  updatedAt,
  messages,
});

describe("searching across conversations", () => {
  const hello = msg("assistant", "First line.\n\nThe Parser FAILS on empty input, see parser.py");
  const older = conv("a", "修复解析器", 10, [msg("user", "解析器在空输入时崩溃了"), hello]);
  const newer = conv("b", "Parser notes", 20, [msg("user", "关于数据库迁移的问题"), msg("assistant", "parser parser")]);
  const all = [older, newer];

  it("matches titles and messages case-insensitively, newest first, naming the first matching message", () => {
    const hits = searchConversations(all, "  PARSER ");
    expect(hits.map((h) => h.conv.id)).toEqual(["b", "a"]);
    expect(hits[0].title).toEqual({ before: "", match: "Parser", after: " notes" });
    expect(hits[0].count).toBe(2);
    // Only messages match in the older one: its first match is in the reply.
    expect(hits[1].title).toBeNull();
    expect(hits[1].messageId).toBe(hello.id);
    expect(hits[1].snippet?.match).toBe("Parser");
    expect(hits[1].count).toBe(2);
  });

  it("finds Chinese text by any part of a word, with no word splitting", () => {
    expect(searchConversations(all, "空输入").map((h) => h.conv.id)).toEqual(["a"]);
    expect(searchConversations(all, "据库迁").map((h) => h.conv.id)).toEqual(["b"]);
    expect(searchConversations(all, "解析").map((h) => [h.conv.id, h.title?.match])).toEqual([["a", "解析"]]);
    expect(searchConversations(all, "不存在的词")).toEqual([]);
  });

  it("finds nothing for a blank query and stops at the limit", () => {
    expect(searchConversations(all, "   ")).toEqual([]);
    expect(searchConversations(all, "r", 1)).toHaveLength(1);
  });

  it("reads a reply as shown, without the tool notes the engine writes into it", () => {
    const withSteps = msg("assistant", "> 已调用工具 `read`\n\n文件内容正常", {
      steps: [
        { index: 1, tool: "read", input: "{}", output: "", err: "", durationMs: 1, outputBytes: 0, truncated: false },
      ],
    });
    const c = conv("c", "t", 1, [withSteps]);
    expect(searchConversations([c], "已调用工具")).toEqual([]);
    expect(searchConversations([c], "内容")[0].snippet).toEqual({ before: "文件", match: "内容", after: "正常" });
  });

  it("cuts the snippet around the match with marks where text was left out, blanks squashed", () => {
    const text = "a".repeat(100) + "\n\nNEEDLE  in\n  a haystack" + "b".repeat(100);
    const s = snippetAt(text, text.indexOf("NEEDLE"), 6);
    expect(s.match).toBe("NEEDLE");
    expect(s.before.startsWith("…")).toBe(true);
    expect(s.before.endsWith("a ")).toBe(true);
    expect(s.after.startsWith(" in a haystack")).toBe(true);
    expect(s.after.endsWith("…")).toBe(true);
    expect((s.before + s.match + s.after).length).toBeLessThan(70);
  });

  it("never cuts a character written as two code units in half", () => {
    const text = "😀".repeat(30) + "X" + "😀".repeat(30);
    const s = snippetAt(text, 60, 1);
    for (const part of [s.before, s.after])
      expect(part).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });

  it("keeps offsets right past letters that grow when lowered", () => {
    expect(foldCase("İx").length).toBe(2);
    const hits = searchConversations([conv("t", "İstanbul İzmir ABC", 1, [])], "abc");
    expect(hits[0].title).toEqual({ before: "İstanbul İzmir ", match: "ABC", after: "" });
  });
});

describe("finding within a conversation", () => {
  it("lists the messages that hold the query with how often each does, without overlaps", () => {
    const a = msg("user", "aaaa");
    const b = msg("assistant", "no match");
    const c = msg("assistant", "AA then aa");
    expect(findInMessages([a, b, c], "aa")).toEqual([
      { id: a.id, count: 2 },
      { id: c.id, count: 2 },
    ]);
    expect(findInMessages([a, b, c], "")).toEqual([]);
  });

  it("follows a message replaced by an edit", () => {
    const a = msg("user", "old text");
    expect(findInMessages([a], "new")).toEqual([]);
    const edited = { ...a, content: "new text" };
    expect(findInMessages([edited], "new")).toEqual([{ id: a.id, count: 1 }]);
  });
});

describe("keyboard shortcuts", () => {
  const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const idle: KeyPlace = { typing: false, inComposer: false, composerEmpty: true, busy: false, dialogOpen: false };
  const typing: KeyPlace = { ...idle, typing: true, inComposer: true, composerEmpty: false };

  it.each([
    ["Ctrl+K", key("k", { ctrlKey: true }), "search"],
    ["⌘K", key("k", { metaKey: true }), "search"],
    ["Ctrl+F", key("f", { ctrlKey: true }), "find"],
    ["Ctrl+,", key(",", { ctrlKey: true }), "settings"],
    ["Ctrl+B", key("b", { ctrlKey: true }), "toggleSidebar"],
    ["Ctrl+Shift+O", key("O", { ctrlKey: true, shiftKey: true }), "newConversation"],
    ["Ctrl+/", key("/", { ctrlKey: true }), "help"],
    ["Ctrl+Shift+7 giving /", key("/", { ctrlKey: true, shiftKey: true }), "help"],
    ["Ctrl+K on a Cyrillic layout", { ...key("л", { ctrlKey: true }), code: "KeyK" }, "search"],
    ["Ctrl+Shift+K", key("K", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+Alt+K (AltGr)", key("k", { ctrlKey: true, altKey: true }), null],
    ["Ctrl+C", key("c", { ctrlKey: true }), null],
    ["Ctrl+N stays the browser's", key("n", { ctrlKey: true }), null],
  ] as const)("%s works while typing too", (_, e, want) => {
    expect(shortcutFor(e, idle)).toBe(want);
    expect(shortcutFor(e, typing)).toBe(want);
  });

  it("takes bare keys only outside text fields", () => {
    expect(shortcutFor(key("?", { shiftKey: true }), idle)).toBe("help");
    expect(shortcutFor(key("?", { shiftKey: true }), typing)).toBeNull();
    expect(shortcutFor(key("?"), { ...idle, typing: true, inComposer: false })).toBeNull();
    expect(shortcutFor(key("k"), idle)).toBeNull();
  });

  it("leaves every key to an open dialog and to an input method composing", () => {
    expect(shortcutFor(key("k", { ctrlKey: true }), { ...idle, dialogOpen: true })).toBeNull();
    expect(shortcutFor(key("Escape"), { ...idle, busy: true, dialogOpen: true })).toBeNull();
    expect(shortcutFor(key("k", { ctrlKey: true, isComposing: true }), idle)).toBeNull();
  });

  it.each([
    ["in an empty composer", { inComposer: true, typing: true, composerEmpty: true }, "stop"],
    ["in a composer holding a draft", { inComposer: true, typing: true, composerEmpty: false }, null],
    ["outside any text field", { composerEmpty: false }, "stop"],
    ["in another text field", { typing: true }, null],
  ] as const)("Escape while a reply is produced, %s", (_, place, want) => {
    expect(shortcutFor(key("Escape"), { ...idle, busy: true, ...place })).toBe(want);
    // With nothing running Escape is never a shortcut.
    expect(shortcutFor(key("Escape"), { ...idle, busy: false, ...place })).toBeNull();
  });
});

describe("a tool call in words", () => {
  it.each([
    ["shell", '{"command":"pytest -q tests/"}', "在工作区运行一条命令", "pytest -q tests/"],
    ["read", '{"file_path":"src/app.py"}', "读取文件 src/app.py", ""],
    ["edit", '{"file_path":"a.py","old_string":"x","new_string":"y"}', "修改文件 a.py", ""],
    ["multi_edit", '{"edits":[{"file_path":"a.py"},{"file_path":"a.py"}]}', "对文件 a.py 做 2 处修改", ""],
    ["multi_edit", '{"edits":[{"file_path":"a.py"},{"file_path":"b.py"}]}', "修改 2 个文件", ""],
    ["ls", "{}", "列出目录 （工作区）", ""],
    ["grep", '{"pattern":"def main"}', "在工作区中查找 def main", ""],
    ["mcp__git__status", "{}", "调用工具 mcp__git__status", ""],
    // Saved conversations keep the head of long arguments only.
    [
      "shell",
      '{"command":"echo \\"hi\\" && ls -la /very/long…（参数过长，已截断；共 900 字符）',
      "在工作区运行一条命令",
      'echo "hi" && ls -la /very/long…（参数过长，已截断；共 900 字符）',
    ],
    ["write", "not json", "写入文件 ", ""],
  ])("%s %s", (tool, input, sentence, command) => {
    expect(describeCall(tool, input)).toEqual({ sentence, command });
  });
});

describe("a message's time", () => {
  const now = new Date(2026, 11, 15, 18, 30);
  it.each([
    ["today: the clock alone", new Date(2026, 11, 15, 9, 5), "09:05"],
    ["yesterday: with the date", new Date(2026, 11, 14, 23, 59), "12月14日 23:59"],
    ["another year: with the year", new Date(2025, 0, 2, 7, 0), "2025年1月2日 07:00"],
  ])("%s", (_, at, short) => {
    const t = messageTime(at.getTime(), now);
    expect(t.short).toBe(short);
    expect(t.full).toMatch(/^\d{4}年\d{1,2}月\d{1,2}日 \d{2}:\d{2}:\d{2}$/);
  });
});
