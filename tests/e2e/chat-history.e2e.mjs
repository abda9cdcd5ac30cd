// Compaction and its undo, the Markdown export, and a reload that keeps the
// conversations.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { chatRequests, send, shotBothThemes } from "./page.mjs";

const answers = ["第一轮的回答。", "第二轮的回答。", "第三轮的回答。"];
const summary = "用户先后问了三个问题，已分别回答。";

test("compaction and its undo, export, reload", async () => {
  const s = await startSession({ replies: [...answers.map((text) => ({ text })), { text: summary, pieces: 3 }] });
  try {
    const { page } = s;
    for (const [i, answer] of answers.entries()) {
      await send(page, `问题 ${i + 1}`);
      await page.getByText(answer).waitFor({ timeout: 30000 });
    }

    await page.getByRole("button", { name: "添加与指令" }).click();
    await page.getByRole("menuitem", { name: /压缩上下文/ }).click();
    const card = page.getByRole("article", { name: "上下文已压缩" });
    await card.waitFor({ timeout: 30000 });
    const chats = await chatRequests(s.fake);
    assert.equal(chats.length, 4);
    // The summary request carries the conversation so far.
    assert.match(JSON.stringify(chats[3].body.messages), /第一轮的回答/);
    await card.scrollIntoViewIfNeeded();
    await shotBothThemes(page, "compaction");

    await card.getByRole("button", { name: "展开原文" }).click();
    await card.waitFor({ state: "detached" });
    for (const answer of answers) assert.ok(await page.getByText(answer).isVisible());

    await page.getByRole("button", { name: "添加与指令" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("menuitem", { name: /导出/ }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^mirelko-\d{4}-\d{2}-\d{2}\.md$/);
    const text = readFileSync(await download.path(), "utf8");
    assert.match(text, /^# 问题 1\n\n## 你\n\n问题 1\n\n## Mirelko\n\n第一轮的回答。\n/);
    assert.match(text, /## 你\n\n问题 3\n\n## Mirelko\n\n第三轮的回答。/);

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    await page.getByRole("button", { name: "问题 1", exact: true }).waitFor();
    for (const answer of answers) await page.getByText(answer).waitFor();
    // The undo right before the reload was kept.
    assert.equal(await page.locator(".msg.folded").count(), 0);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
