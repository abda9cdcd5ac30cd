// A message sent while a reply streams waits in the queue and goes out when
// the reply ends; a reply stopped before any text shows "（已停止）".
import assert from "node:assert/strict";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { chatRequests, eventually, send, shotBothThemes } from "./page.mjs";

const slow = "这是一段会慢慢出来的回答，".repeat(12);

test("a queued message is sent after the running turn; stop mid-stream", async () => {
  const s = await startSession({
    replies: [{ text: slow, pieces: 24, delayMs: 150 }, { text: "第二条的回答。" }, { hang: true }],
  });
  try {
    const { page } = s;
    await send(page, "第一条");
    await page.getByText("这是一段会慢慢出来的回答", { exact: false }).first().waitFor({ timeout: 30000 });
    await send(page, "第二条");
    const queued = page.getByRole("button", { name: "1 条排队消息" });
    await queued.waitFor();
    await queued.click();
    await shotBothThemes(page, "queue");
    // Nothing goes out while the first turn runs.
    assert.equal((await chatRequests(s.fake)).length, 1);

    await page.getByText("第二条的回答。").waitFor({ timeout: 60000 });
    const chats = await chatRequests(s.fake);
    assert.equal(chats.length, 2);
    const sent = chats[1].body.messages;
    assert.equal(sent.at(-1).content, "第二条");
    assert.ok(
      sent.some((m) => m.role === "assistant" && m.content === slow),
      "the first reply is in the history",
    );
    await queued.waitFor({ state: "detached" });

    await send(page, "第三条");
    const stop = page.getByRole("button", { name: "停止生成" });
    await stop.waitFor({ timeout: 30000 });
    await eventually(async () => (await chatRequests(s.fake)).length === 3, "the third request");
    await stop.click();
    await page.getByText("（已停止）").waitFor({ timeout: 30000 });
    await stop.waitFor({ state: "detached" });
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
