// A day's work through the page, against `quorrin serve` and the fake chat
// server: an eleven-step fix that asks only where it must (the read-only
// tools run at once, a program allowed for the conversation stays allowed),
// a failed step visible on its message and its output after a reload, a
// rate limit retried out loud, and a refused key explained with the way to
// fix it.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { send, shotBothThemes } from "./page.mjs";

const calc = "def add(a, b):\n    return a - b\n";
const check = "from calc import add\nassert add(2, 3) == 5, 'add(2, 3) should be 5'\nprint('ok')\n";
const call = (id, name, args) => ({
  toolCalls: [{ id, name, arguments: JSON.stringify(args) }],
});
const run = "python3 test_calc.py";

test("an eleven-step fix asks twice; its failed step stays visible after a reload", async () => {
  const s = await startSession({
    replies: [
      call("c1", "ls", { path: "." }),
      call("c2", "read", { file_path: "calc.py" }),
      call("c3", "grep", { pattern: "def add" }),
      call("c4", "todo_write", {
        todos: [{ content: "修复 add", status: "in_progress" }],
      }),
      call("c5", "shell", { command: run }),
      call("c6", "read", { file_path: "test_calc.py" }),
      call("c7", "edit", {
        file_path: "calc.py",
        old_string: "a - b",
        new_string: "a + b",
      }),
      call("c8", "shell", { command: run }),
      call("c9", "todo_write", {
        todos: [{ content: "修复 add", status: "completed" }],
      }),
      call("c10", "shell", { command: "python3 -m py_compile calc.py" }),
      call("c11", "read", { file_path: "calc.py" }),
      { text: "修好了：add 原来做的是减法。", usage: [800, 20, 820] },
    ],
  });
  try {
    const { page } = s;
    writeFileSync(join(s.serve.workspace, "calc.py"), calc);
    writeFileSync(join(s.serve.workspace, "test_calc.py"), check);
    await page.getByText("今天想让岚栖兽做点什么？").waitFor();
    await send(page, "测试挂了，修一下");

    const approval = page.getByRole("dialog", {
      name: "是否允许这次工具调用？",
    });
    let asked = 0;

    // First question: the test run, shown as its command line.
    await approval.waitFor({ timeout: 30000 });
    asked++;
    assert.equal(await approval.locator(".dialog-pre.command").textContent(), `$ ${run}`);
    await shotBothThemes(page, "approval-shell");
    await approval.getByRole("button", { name: "本次对话都允许 python3" }).click();
    await approval.waitFor({ state: "hidden" });

    // Second: the edit, with the diff it would make; bare Enter answers nothing.
    await approval.waitFor({ timeout: 30000 });
    asked++;
    assert.match(await approval.textContent(), /修改文件 calc\.py/);
    const diff = approval.getByRole("table", { name: "差异" });
    assert.match(await diff.locator(".diff-row.add").textContent(), /a \+ b/);
    assert.equal(readFileSync(join(s.serve.workspace, "calc.py"), "utf8"), calc, "nothing written while asking");
    await shotBothThemes(page, "approval-edit");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.ok(await approval.isVisible(), "bare Enter leaves the question open");
    await page.keyboard.press("Control+Enter");

    await page.getByText("修好了：add 原来做的是减法。").waitFor({ timeout: 60000 });
    assert.equal(asked, 2);
    assert.equal(await approval.count(), 0);
    assert.equal(readFileSync(join(s.serve.workspace, "calc.py"), "utf8"), calc.replace("a - b", "a + b"));

    // The allowance is listed for the conversation in the permission picker.
    await page
      .getByRole("button", { name: /访问模式|工作区内修改/ })
      .first()
      .click();
    const picker = page.getByRole("dialog", { name: "访问模式" });
    await picker.getByText("命令 python3").waitFor();
    assert.ok(await picker.getByRole("checkbox", { name: /只读工具/ }).isChecked());
    await shotBothThemes(page, "permission-rules");
    await page.keyboard.press("Escape");

    // The failed test run shows on the message, and its output opens after a reload.
    const tools = page.locator(".fold-block.tools").last();
    assert.match(await tools.textContent(), /1 次失败/);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    const failed = page.locator(".fold-block.tools").last().locator(".step-row.failed");
    await failed.first().waitFor({ timeout: 10000 });
    await failed.first().getByRole("button").click();
    await page
      .getByText(/add\(2, 3\) should be 5/)
      .first()
      .waitFor();
    await shotBothThemes(page, "failed-step");
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});

test("a rate limit is retried out loud; a refused key says where to fix it", async () => {
  const s = await startSession({
    replies: [
      { error: { status: 429, retryAfter: 2, message: "Rate limit reached" } },
      { text: "限流之后回来了。" },
      { error: { status: 401, message: "Invalid token" } },
    ],
  });
  try {
    const { page } = s;
    await page.getByText("今天想让岚栖兽做点什么？").waitFor();
    await send(page, "你好");
    await page.getByText("被限流，2 秒后重试（1/3）").waitFor({ timeout: 10000 });
    await shotBothThemes(page, "retry");
    await page.getByText("限流之后回来了。").waitFor({ timeout: 30000 });
    assert.equal(await page.getByText("被限流，2 秒后重试（1/3）").count(), 0);

    await send(page, "再来");
    await page.getByText("API Key 无效，去模型服务检查").waitFor({ timeout: 30000 });
    assert.equal(await page.locator(".chip.error").textContent(), "连接异常");
    await page.locator(".error-original summary").last().click();
    assert.match(await page.locator(".error-original pre").last().textContent(), /Invalid token/);
    await shotBothThemes(page, "model-error");
    await page.getByRole("button", { name: "打开模型服务" }).last().click();
    const settings = page.getByRole("dialog", { name: "设置" });
    await settings.waitFor();
    assert.match(await settings.textContent(), /模型服务/);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
