// Finding and the keyboard: the sidebar's search across conversations opens
// one at a match far above the visible part, the find bar reaches a match in
// a message drawn as an empty box and one outside the drawn window, the
// shortcut sheet traps and returns the focus, Escape in an empty composer
// stops a reply, messages tell their time, and a failed step reads as the
// approval dialog.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, startFakeChat, startServe } from "./harness.mjs";
import { send, shotBothThemes } from "./page.mjs";

async function callServe(serve, op, args) {
  const res = await fetch(`${serve.origin}/api/call/${op}`, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${serve.token}`,
      "Content-Type": "application/json",
    },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (body.error) throw new Error(body.error);
  return body.result;
}

const now = Date.now();
const filler = (i) =>
  `第 ${i} 条记录：` + "这里是一段普通的讨论内容，用来把消息撑高。".repeat(30);
// 120 tall messages: at the end, message 10 is outside the drawn window and
// message 100 far enough above to be drawn as an empty box.
const long = {
  id: "long",
  title: "很长的对话",
  createdAt: now - 7200_000,
  updatedAt: now - 3600_000,
  messages: Array.from({ length: 120 }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? "assistant" : "user",
    content:
      i === 10
        ? "我们决定把独角兽配置项放进 settings.toml。"
        : i === 100
          ? `${filler(i)}\n\n顺便记下：雪豹的缓存要清理。`
          : i === 30
            ? `${filler(i)}\n\n雪豹测试通过。`
            : filler(i),
    createdAt: now - 7200_000 + i * 1000,
  })),
};
const failedStep = {
  id: "steps",
  title: "Deploy script",
  createdAt: now - 60_000,
  updatedAt: now - 60_000,
  messages: [
    { id: "s0", role: "user", content: "跑一下测试", createdAt: now - 60_000 },
    {
      id: "s1",
      role: "assistant",
      content: "测试没有通过。",
      createdAt: now - 59_000,
      steps: [
        {
          index: 1,
          tool: "shell",
          input: '{"command":"pytest -q tests/test_parser.py"}',
          output: "1 failed",
          err: "exit status 1",
          durationMs: 900,
          outputBytes: 8,
          truncated: false,
        },
      ],
    },
  ],
};

/** Where message `id` is: drawn or an empty box, and whether it is in view. */
function messagePlace(page, id) {
  return page.evaluate((id) => {
    const slot = document.querySelector(`.msg-slot[data-msg-id="${id}"]`);
    if (!slot) return { present: false, drawn: false, inView: false };
    const view = document.querySelector(".chat-scroll").getBoundingClientRect();
    const r = slot.getBoundingClientRect();
    return {
      present: true,
      drawn: slot.children.length > 0,
      inView: r.bottom > view.top && r.top < view.bottom,
    };
  }, id);
}

/** Waits until message `id` is drawn and in view. */
async function shownInView(page, id) {
  try {
    await page.waitForFunction(
      (id) => {
        const slot = document.querySelector(`.msg-slot[data-msg-id="${id}"]`);
        const view = document
          .querySelector(".chat-scroll")
          .getBoundingClientRect();
        const r = slot?.getBoundingClientRect();
        return (
          slot &&
          slot.children.length > 0 &&
          r.bottom > view.top &&
          r.top < view.bottom
        );
      },
      id,
      { timeout: 10000 },
    );
  } catch {
    assert.fail(
      `message ${id} is not on screen: ${JSON.stringify(await messagePlace(page, id))}`,
    );
  }
}

const currentHighlight = (page) =>
  page.evaluate(() => {
    const h = CSS.highlights.get("find-current");
    return h ? [...h].map((r) => r.toString()) : [];
  });

test("search across conversations, find in one, shortcuts and their sheet", async () => {
  const fake = await startFakeChat({ replies: [{ hang: true }] });
  const serve = await startServe();
  let browser;
  try {
    await callServe(serve, "SaveConversations", [
      ["steps", "long"],
      [failedStep, long],
    ]);
    browser = await openPage(serve.url, {
      settings: {
        baseURL: fake.baseURL,
        apiKey: "test-key",
        model: "test-model",
        stream: true,
        theme: "dark",
      },
    });
    const { page } = browser;
    await page.getByRole("button", { name: "很长的对话" }).waitFor();

    // Ctrl+K, a word from the 11th of 120 messages, Enter.
    await page.keyboard.press("Control+K");
    const field = page.getByRole("combobox", { name: "搜索对话" });
    assert.ok(
      await field.evaluate((el) => el === document.activeElement),
      "Ctrl+K focuses the search",
    );
    await field.fill("独角兽配置");
    const hit = page.getByRole("option");
    await hit.first().waitFor();
    assert.equal(await hit.count(), 1);
    assert.equal(await hit.locator("mark").textContent(), "独角兽配置");
    await shotBothThemes(page, "search");
    await field.press("Enter");
    await page.getByRole("heading", { name: "很长的对话" }).waitFor();
    const bar = page.getByRole("search", { name: "在对话中查找" });
    await bar.waitFor();
    await bar.getByText("1/1").waitFor();
    await shownInView(page, "m10");
    assert.deepEqual(await currentHighlight(page), ["独角兽配置"]);

    // Escape closes the bar; Ctrl+F opens it again, on the text it held.
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    // Opened afresh, the conversation shows its end: message 100 is far
    // above it, an empty box, and 30 is outside the drawn window.
    // The search keeps its results until it is cleared.
    await page.getByRole("button", { name: "清除搜索" }).click();
    await page.getByRole("button", { name: "Deploy script" }).click();
    await page.getByRole("button", { name: "很长的对话" }).click();
    await page.waitForFunction(() => {
      const slot = document.querySelector('.msg-slot[data-msg-id="m100"]');
      return slot && slot.children.length === 0;
    });
    assert.equal((await messagePlace(page, "m30")).present, false);
    await page.keyboard.press("Control+F");
    const input = bar.getByRole("textbox", { name: "在对话中查找" });
    assert.equal(await input.inputValue(), "独角兽配置");
    await input.fill("雪豹");
    await bar.getByText("1/2").waitFor();
    await shownInView(page, "m30");
    await input.press("Enter");
    await bar.getByText("2/2").waitFor();
    await shownInView(page, "m100");
    assert.deepEqual(await currentHighlight(page), ["雪豹"]);
    await input.press("Shift+Enter");
    await bar.getByText("1/2").waitFor();
    await input.fill("没有这个词");
    await bar.getByText("0/0").waitFor();
    await input.fill("雪豹");
    await shotBothThemes(page, "find");
    await input.press("Escape");
    await bar.waitFor({ state: "detached" });
    assert.deepEqual(await currentHighlight(page), []);

    // The time of a message shows while the pointer is over it, or the focus in it.
    await page.getByRole("button", { name: "回到底部" }).click();
    await page.waitForFunction(() => {
      const el = document.querySelector(".chat-scroll");
      return el.scrollHeight - el.scrollTop - el.clientHeight < 4;
    });
    const lastUser = page.locator(".msg.from-user").last();
    const time = lastUser.locator("time.msg-time");
    assert.match(
      await time.textContent(),
      /^\d{2}:\d{2}$|^\d{1,2}月\d{1,2}日 \d{2}:\d{2}$/,
    );
    assert.match(
      await time.getAttribute("title"),
      /^\d{4}年\d{1,2}月\d{1,2}日 \d{2}:\d{2}:\d{2}$/,
    );
    assert.equal(
      await time.evaluate((el) => getComputedStyle(el).opacity),
      "0",
    );
    await lastUser.getByRole("button", { name: "复制全文" }).focus();
    await page.waitForTimeout(300);
    assert.equal(
      await time.evaluate((el) => getComputedStyle(el).opacity),
      "1",
    );

    // The sheet: "?" outside a text field, not inside one; Ctrl+/ from the composer.
    const composer = page.getByRole("textbox", { name: "消息" });
    await composer.fill("a?");
    assert.equal(await composer.inputValue(), "a?");
    await composer.fill("");
    await page.locator(".chat-scroll").focus();
    await page.keyboard.press("?");
    const sheet = page.getByRole("dialog", { name: "键盘快捷键" });
    await sheet.waitFor();
    for (const label of [
      "新建对话",
      "搜索所有对话",
      "在当前对话中查找",
      "打开设置",
      "显示或隐藏侧边栏",
    ]) {
      await sheet.getByText(label, { exact: true }).waitFor();
    }
    await shotBothThemes(page, "shortcuts");
    // Tab stays inside; Escape closes and gives the focus back.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.ok(await sheet.evaluate((d) => d.contains(document.activeElement)));
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    assert.ok(
      await page
        .locator(".chat-scroll")
        .evaluate((el) => el === document.activeElement),
    );
    await composer.focus();
    await page.keyboard.press("Control+/");
    await sheet.waitFor();
    await sheet.getByRole("button", { name: "知道了" }).click();
    await sheet.waitFor({ state: "detached" });
    assert.ok(await composer.evaluate((el) => el === document.activeElement));

    // Ctrl+B hides and shows the sidebar; Ctrl+, opens the settings.
    await page.keyboard.press("Control+B");
    await page
      .getByRole("complementary", { name: "对话列表" })
      .waitFor({ state: "detached" });
    await page.keyboard.press("Control+B");
    await page.getByRole("complementary", { name: "对话列表" }).waitFor();
    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "设置" });
    await settings.waitFor();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // A failed step reads as the approval dialog: the command line, the JSON folded.
    await page.getByRole("button", { name: "Deploy script" }).click();
    const row = page.locator(".step-row.failed");
    await row
      .locator(".step-command")
      .getByText("$ pytest -q tests/test_parser.py")
      .waitFor();
    assert.equal(await row.getByText('{"command"').count(), 0);
    await row.locator(".step-head").click();
    await row.getByText("参数").click();
    await row
      .getByText('"command": "pytest -q tests/test_parser.py"')
      .waitFor();

    // Ctrl+Shift+O starts a conversation; Escape in its empty composer stops the reply.
    await page.keyboard.press("Control+Shift+O");
    await page.getByRole("heading", { name: "新对话" }).waitFor();
    assert.ok(await composer.evaluate((el) => el === document.activeElement));
    await send(page, "一个不会结束的问题");
    const stop = page.getByRole("button", { name: "停止生成" });
    await stop.waitFor({ timeout: 30000 });
    // A draft keeps Escape for itself.
    await composer.fill("还没发出的草稿");
    await composer.press("Escape");
    await page.waitForTimeout(300);
    assert.ok(
      await stop.isVisible(),
      "Escape in a composer holding a draft does not stop",
    );
    // Escape that closes a popover closes only the popover.
    await composer.fill("");
    await page.getByRole("button", { name: /访问模式，当前/ }).click();
    const picker = page.getByRole("dialog", { name: "访问模式" });
    await picker.waitFor();
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    assert.ok(await stop.isVisible(), "Escape closing a popover does not stop");
    await composer.focus();
    await composer.press("Escape");
    await page.getByText("（已停止）").waitFor({ timeout: 30000 });
    await stop.waitFor({ state: "detached" });
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser?.close();
    assert.equal(await serve.stop(), 0);
    await fake.stop();
  }
});
