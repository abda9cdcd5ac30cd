// Editing an earlier input keeps what it replaces as a branch to page back
// to (and the model sees only the branch shown), and a turn's file changes
// are undone from the reply, refused while the file was changed since,
// against `quorrin serve` and the fake chat server.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { chatRequests, eventually, send, shotBothThemes } from "./page.mjs";

const before = "def add(a, b):\n    return a - b\n";
const after = "def add(a, b):\n    return a + b\n";

test("an edited input keeps a branch; a turn's file change is undone", async () => {
  const s = await startSession({
    replies: [
      {
        toolCalls: [
          { id: "call_r", name: "read", arguments: JSON.stringify({ file_path: "calc.py" }) },
          {
            id: "call_w",
            name: "write",
            arguments: JSON.stringify({ file_path: "calc.py", content: after }),
          },
        ],
      },
      { text: "已修好 add 的符号。" },
      { text: "测试都通过了。" },
      { text: "换个说法：add 现在是加法。" },
    ],
  });
  try {
    const { page } = s;
    const file = join(s.serve.workspace, "calc.py");
    writeFileSync(file, before);
    await page.getByText("今天想让岚栖兽做点什么？").waitFor();

    await send(page, "修一下 calc.py 里的 add");
    const approval = page.getByRole("dialog", {
      name: "是否允许这次工具调用？",
    });
    await approval.waitFor({ timeout: 30000 });
    await approval.getByRole("button", { name: "允许", exact: true }).click();
    await page.getByText("已修好 add 的符号。").waitFor({ timeout: 30000 });
    assert.equal(readFileSync(file, "utf8"), after);
    await send(page, "再跑一下测试");
    await page.getByText("测试都通过了。").waitFor({ timeout: 30000 });

    // Edit the first input: its later turns go to a branch.
    const first = page.getByRole("article", { name: "你" }).first();
    await first.hover();
    await first.getByRole("button", { name: "编辑后重新发送" }).click();
    await first.getByRole("textbox", { name: "编辑消息" }).fill("解释一下 add");
    await first.getByRole("button", { name: "保存并重发" }).click();
    await page
      .getByText("换个说法：add 现在是加法。")
      .waitFor({ timeout: 30000 });
    assert.equal(await page.getByText("测试都通过了。").count(), 0);
    const pager = page.getByRole("group", { name: "分支" });
    assert.equal((await pager.textContent()).trim(), "2/2");
    // The model saw only what comes before the edited input.
    const chats = await chatRequests(s.fake);
    const last = chats.at(-1).body.messages.filter((m) => m.role !== "system");
    assert.deepEqual(
      last.map((m) => m.content),
      ["解释一下 add"],
    );
    await shotBothThemes(page, "branch-pager");

    // Page back: the original turns, their change summary with its undo.
    await page.getByRole("article", { name: "你" }).first().hover();
    await pager.getByRole("button", { name: "上一个分支" }).click();
    await page.getByText("测试都通过了。").waitFor();
    assert.equal((await pager.textContent()).trim(), "1/2");

    // The file changed since the turn: refused, nothing touched.
    writeFileSync(file, after + "# mine\n");
    const undo = page.getByRole("button", { name: "撤销本轮文件修改" });
    await undo.click();
    await page
      .getByText("「calc.py」在这一轮之后又被修改过，没有撤销任何文件")
      .waitFor({ timeout: 10000 });
    assert.equal(readFileSync(file, "utf8"), after + "# mine\n");
    await shotBothThemes(page, "undo-refused");

    // As the turn left it: the undo restores what it held before.
    writeFileSync(file, after);
    await undo.click();
    await page.getByText("已撤销").waitFor({ timeout: 10000 });
    assert.equal(readFileSync(file, "utf8"), before);
    await shotBothThemes(page, "undo-done");

    // The branches and the undone mark survive a reload.
    await eventually(async () => {
      await page.reload();
      await page.waitForFunction(
        () => document.documentElement.dataset.ready === "true",
        null,
        { timeout: 30000 },
      );
      return (await page.getByRole("group", { name: "分支" }).count()) === 1;
    }, "the branch point after a reload");
    assert.equal(
      (await page.getByRole("group", { name: "分支" }).textContent()).trim(),
      "1/2",
    );
    await page.getByText("已撤销").waitFor();
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
