// `quorrin.exe serve` under Wine, the page in Linux's Chromium over
// loopback: it loads with the token, comes ready and answers a question.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startSession } from "../e2e/harness.mjs";
import { send } from "../e2e/page.mjs";

test("the page served from Windows loads and answers", async () => {
  const reply = "来自 Windows 的回答 ✅";
  const s = await startSession({ replies: [{ text: reply, pieces: 4, delayMs: 20 }] });
  try {
    const { page } = s;
    assert.match(s.serve.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+$/);
    assert.equal(new URL(page.url()).search, "");
    await send(page, "你好");
    await page.getByText(reply).waitFor({ timeout: 60000 });
    const chats = (await s.fake.requests()).filter((r) => r.path.endsWith("/chat/completions"));
    assert.equal(chats.length, 1);
    assert.equal(chats[0].body.messages.at(-1).content, "你好");
    assert.deepEqual(s.pageErrors, []);
    // Without the token, or with another, the page gets nothing.
    assert.equal((await fetch(s.serve.origin + "/")).status, 401);
    assert.equal((await fetch(s.serve.origin + "/?token=not-the-token")).status, 401);
  } finally {
    await s.close();
  }
});
