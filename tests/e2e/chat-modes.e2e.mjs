// Plan mode and review mode switched on in the settings, then a turn whose
// plan is approved and whose change is refused with a reason (and undone).
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startSession } from "./harness.mjs";
import { chatRequests, closeSettings, openSettings, send, shotBothThemes, toolMessages } from "./page.mjs";

const call = (id, name, args) => ({ toolCalls: [{ id, name, arguments: JSON.stringify(args) }] });

test("the plan dialog approves, the review dialog refuses and the change is undone", async () => {
  const s = await startSession({
    // Full access: no approval step, so the only questions are the plan and the review.
    prefs: { defaultPreset: "danger-full-access" },
    replies: [
      call("call_p", "plan", {
        summary: "写一个文件并提交审阅",
        steps: ["写 a.txt", "提交审阅"],
        risks: ["覆盖同名文件"],
      }),
      call("call_w", "write", { file_path: "a.txt", content: "alpha\n" }),
      call("call_r", "review_changes", { summary: "added a.txt" }),
      { text: "好的，改动已撤回。" },
    ],
  });
  try {
    const { page } = s;
    const general = await openSettings(page, "通用设置");
    for (const name of ["计划模式", "变更审查"]) {
      const sw = general.getByRole("switch", { name });
      await sw.click();
      await page.waitForFunction(
        (n) => document.querySelector(`[role=switch][aria-label="${n}"]`)?.getAttribute("aria-checked") === "true",
        name,
      );
    }
    await closeSettings(page);

    await send(page, "先计划，再写文件");
    const plan = page.getByRole("dialog", { name: "是否按这个计划执行？" });
    await plan.waitFor({ timeout: 30000 });
    assert.match(await plan.textContent(), /写 a\.txt.*提交审阅/s);
    assert.match(await plan.textContent(), /覆盖同名文件/);
    await shotBothThemes(page, "plan");
    await plan.getByRole("button", { name: "批准并执行" }).click();

    const review = page.getByRole("dialog", { name: "审阅本次改动" });
    await review.waitFor({ timeout: 30000 });
    assert.match(await review.textContent(), /a\.txt/);
    assert.ok(existsSync(join(s.serve.workspace, "a.txt")));
    await shotBothThemes(page, "review");
    await review.getByRole("textbox").fill("不需要这个文件");
    await review.getByRole("button", { name: "拒绝并回滚" }).click();

    await page.getByText("好的，改动已撤回。").waitFor({ timeout: 30000 });
    assert.ok(!existsSync(join(s.serve.workspace, "a.txt")), "the refused change was reverted");
    const chats = await chatRequests(s.fake);
    assert.equal(chats.length, 4);
    assert.match(toolMessages(chats[1]).find((m) => m.id === "call_p").content, /plan approved/);
    const refused = toolMessages(chats[3]).find((m) => m.id === "call_r").content;
    assert.match(refused, /rejected/);
    assert.match(refused, /不需要这个文件/);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
