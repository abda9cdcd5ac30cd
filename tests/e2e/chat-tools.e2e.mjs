// A turn with a tool step that creates a file, its change summary and diff,
// and the approval dialog answered both ways, against `quorrin serve` and
// the fake chat server.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { chatRequests, send, shotBothThemes, toolMessages } from "./page.mjs";

const notes = "# Notes\nfirst line\nsecond line\n";

test("a tool step that writes a file, allowed; another, denied", async () => {
  const s = await startSession({
    replies: [
      {
        toolCalls: [
          { id: "call_w", name: "write", arguments: JSON.stringify({ file_path: "notes.md", content: notes }) },
        ],
      },
      { text: "已写好 notes.md，共三行。", pieces: 4, delayMs: 30, usage: [900, 20, 920] },
      { toolCalls: [{ id: "call_l", name: "shell", arguments: JSON.stringify({ command: "ls -la" }) }] },
      { text: "好的，不看目录了。" },
    ],
  });
  try {
    const { page } = s;
    await page.getByText("今天想让岚栖兽做点什么？").waitFor();
    await shotBothThemes(page, "start");
    await send(page, "写一个笔记文件");

    // The write waits for the user: the preset asks before every call that changes something.
    const approval = page.getByRole("dialog", { name: "是否允许这次工具调用？" });
    await approval.waitFor({ timeout: 30000 });
    assert.match(await approval.textContent(), /write/);
    await shotBothThemes(page, "approval");
    await approval.getByRole("button", { name: "允许", exact: true }).click();

    await page.getByText("已写好 notes.md，共三行。").waitFor({ timeout: 30000 });
    assert.equal(readFileSync(join(s.serve.workspace, "notes.md"), "utf8"), notes);

    // The change summary opens to the file and its diff.
    await page.getByRole("button", { name: /已创建 1 个文件/ }).click();
    await page.getByRole("button", { name: /notes\.md/ }).click();
    const diff = page.getByRole("table", { name: "差异" });
    await diff.waitFor();
    assert.match(await diff.textContent(), /\+\s*first line/);
    assert.equal(await diff.locator(".diff-row.add").count(), 3);
    await shotBothThemes(page, "change-diff");

    // The fake saw the tool's result before the second reply.
    let chats = await chatRequests(s.fake);
    assert.equal(chats.length, 2);
    const written = toolMessages(chats[1]).find((m) => m.id === "call_w");
    assert.ok(written, "the tool result was sent back");
    assert.doesNotMatch(written.content, /denied/);

    // Denied: the fake sees the refusal instead of a listing.
    await send(page, "看看目录");
    await approval.waitFor({ timeout: 30000 });
    await approval.getByRole("button", { name: "拒绝" }).click();
    await page.getByText("好的，不看目录了。").waitFor({ timeout: 30000 });
    chats = await chatRequests(s.fake);
    assert.equal(chats.length, 4);
    const refused = toolMessages(chats[3]).find((m) => m.id === "call_l");
    assert.ok(refused, "the refusal was sent back");
    assert.match(refused.content, /denied by the user/);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
