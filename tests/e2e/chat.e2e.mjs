// The page in a real browser against `quorrin serve` and the fake chat
// server: load it with the token, send a prompt, see the reply stream in.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startSession } from "./harness.mjs";

test("a prompt gets its streamed reply", async () => {
  const reply = "你好！This reply arrives in pieces, through the event stream.";
  const s = await startSession({ replies: [{ text: reply, pieces: 8, delayMs: 40, usage: [120, 16, 136] }] });
  try {
    const { page } = s;
    // The token left the address bar for a cookie.
    assert.equal(new URL(page.url()).search, "");
    const box = page.getByRole("textbox", { name: "消息" });
    await box.fill("Say hello");
    await box.press("Enter");
    await page.getByText(reply).waitFor({ timeout: 30000 });

    const chats = (await s.fake.requests()).filter((r) => r.path.endsWith("/chat/completions"));
    assert.equal(chats.length, 1);
    assert.equal(chats[0].body.model, "test-model");
    assert.equal(chats[0].body.messages.at(-1).content, "Say hello");
    await s.screenshot("e2e-chat");
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
