// Nothing lost: history and settings kept by the backend across a restart
// of `serve` on another port (another origin, a fresh browser profile),
// 20 MB of conversations saved and read back whole, and a reload during a
// slow streamed turn that still shows the whole answer.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { openPage, startFakeChat, startServe } from "./harness.mjs";
import { chatRequests, eventually, send } from "./page.mjs";

const settingsFor = (fake) => ({ baseURL: fake.baseURL, apiKey: "test-key", model: "test-model", stream: true });

function pageDir(serve) {
  return join(serve.home, "config/MirelkoVovazide/page");
}

function conversationFiles(serve) {
  const dir = join(pageDir(serve), "conversations");
  try {
    return readdirSync(dir).map((f) => join(dir, f));
  } catch {
    return [];
  }
}

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(join(dir, e.name)) : [join(dir, e.name)],
  );
}

/** Calls an operation of `serve` as the page does, with the token. */
async function callServe(serve, op, args = []) {
  const res = await fetch(`${serve.origin}/api/call/${op}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${serve.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (body.error) throw new Error(body.error);
  return body.result;
}

async function ready(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", null, { timeout: 30000 });
}

test("history and settings survive a restart of serve on another port", async () => {
  const fake = await startFakeChat({ replies: [{ text: "记住了：你喜欢蓝色。" }, { text: "还是蓝色。" }] });
  let serve = await startServe();
  let browser;
  try {
    browser = await openPage(serve.url, { settings: settingsFor(fake) });
    await send(browser.page, "我喜欢蓝色");
    await browser.page.getByText("记住了：你喜欢蓝色。").waitFor({ timeout: 30000 });
    await eventually(
      () => conversationFiles(serve).some((f) => readFileSync(f, "utf8").includes("记住了：你喜欢蓝色。")),
      "the conversation's file",
    );
    // The key is kept apart from the records.
    for (const f of filesUnder(pageDir(serve))) {
      if (f.endsWith("secrets.json")) continue;
      assert.ok(!readFileSync(f, "utf8").includes("test-key"), `${f} holds the API key`);
    }
    await browser.close();
    browser = undefined;
    const oldPort = new URL(serve.origin).port;
    assert.equal(await serve.stop({ keepHome: true }), 0);

    serve = await startServe({ home: serve.home });
    assert.notEqual(new URL(serve.origin).port, oldPort, "another port, another origin");
    // A fresh profile: nothing in this browser's storage.
    browser = await openPage(serve.url);
    const { page } = browser;
    await page.getByRole("button", { name: "我喜欢蓝色", exact: true }).waitFor({ timeout: 30000 });
    await page.getByText("记住了：你喜欢蓝色。").waitFor();
    // The settings came back with their key: the next question goes out.
    await send(page, "还记得吗");
    await page.getByText("还是蓝色。").waitFor({ timeout: 30000 });
    assert.equal((await chatRequests(fake)).length, 2);
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser?.close();
    await serve.stop();
    await fake.stop();
  }
});

test("20 MB of conversations save and reload whole", async () => {
  const rounds = 5;
  const fake = await startFakeChat({
    replies: Array.from({ length: rounds }, (_, i) => ({ text: `收到第 ${i + 1} 份材料。` })),
  });
  const serve = await startServe();
  const browser = await openPage(serve.url, { settings: settingsFor(fake) });
  const { page } = browser;
  try {
    // Eight text files of 200000 characters (600 KB each) per message.
    const body = (r, f) => `材料${r}-${f}：` + "长".repeat(200000 - `材料${r}-${f}：`.length);
    for (let r = 1; r <= rounds; r++) {
      const files = Array.from({ length: 8 }, (_, f) => ({
        name: `part-${r}-${f}.txt`,
        mimeType: "text/plain",
        buffer: Buffer.from(body(r, f), "utf8"),
      }));
      await page.locator('input[type="file"]').setInputFiles(files);
      await page.getByText(`part-${r}-7.txt`).first().waitFor();
      await send(page, `第 ${r} 份材料`);
      await page.getByText(`收到第 ${r} 份材料。`).waitFor({ timeout: 60000 });
    }
    const stored = () => conversationFiles(serve).reduce((n, f) => n + statSync(f).size, 0);
    await eventually(() => stored() > 20e6, "20 MB of conversations on disk", 60000);

    await page.reload();
    await ready(page);
    await page.getByText(`收到第 ${rounds} 份材料。`).waitFor({ timeout: 30000 });
    // What the page starts from holds every attachment, whole.
    const data = await callServe(serve, "LoadPageData");
    const attachments = data.conversations.flatMap((c) => c.messages.flatMap((m) => m.attachments ?? []));
    assert.equal(attachments.length, rounds * 8);
    for (const a of attachments) {
      const [, r, f] = /^part-(\d)-(\d)\.txt$/.exec(a.name);
      assert.equal(a.text, body(Number(r), Number(f)), a.name);
    }
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
    await serve.stop();
    await fake.stop();
  }
});

test("a reload during a slow streamed turn shows the whole answer", async () => {
  const answer = "这是一段很慢的回答，" + "一字一句地到来，".repeat(12) + "终于说完了。";
  const fake = await startFakeChat({ replies: [{ text: answer, pieces: 24, delayMs: 200 }] });
  const serve = await startServe();
  const browser = await openPage(serve.url, { settings: settingsFor(fake) });
  const { page } = browser;
  try {
    await send(page, "慢慢说");
    await page.getByText("这是一段很慢的回答").waitFor({ timeout: 30000 });
    await page.reload();
    await ready(page);
    await page.getByText("终于说完了。").waitFor({ timeout: 30000 });
    const reply = page.locator(".msg").filter({ hasText: "终于说完了。" });
    assert.equal(await reply.count(), 1);
    assert.ok((await reply.innerText()).includes(answer.slice(0, 40)));
    assert.equal(await page.getByText("Failed to fetch").count(), 0);

    // The finished answer was saved: a second reload shows it from storage.
    await eventually(
      () => conversationFiles(serve).some((f) => readFileSync(f, "utf8").includes("终于说完了。")),
      "the answer saved",
    );
    await page.reload();
    await ready(page);
    await page.getByText("终于说完了。").waitFor();
    assert.equal((await chatRequests(fake)).length, 1, "the turn ran once");
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
    await serve.stop();
    await fake.stop();
  }
});
