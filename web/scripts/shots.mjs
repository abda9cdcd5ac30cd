// Screenshots of the main screens in both themes and two window sizes,
// against the harness build. Output: build/shots/*.png
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { launch, serve } from "./harness.mjs";

const out = resolve(import.meta.dirname, "../../build/shots");
mkdirSync(out, { recursive: true });
// Names (prefixes) to take, e.g. `npm run shots -- start settings-account`; all without.
const only = process.argv.slice(2);

const sizes = [
  ["wide", 1280, 820],
  ["small", 720, 520],
];

const screens = {
  async start(page, base) {
    await page.goto(`${base}&fresh`);
  },
  async "start-configure"(page, base) {
    await page.goto(`${base}&fresh`);
    await page.getByRole("button", { name: "还没配好模型，去设置里连一个" }).click();
    await page.getByRole("heading", { name: "模型" }).waitFor();
  },
  async sidebar(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
    await page.getByRole("button", { name: /侧边栏$/ }).click();
  },
  async chat(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
  },
  async branches(page, base) {
    await page.goto(`${base}&seed=4`);
    // The list scrolls to its end once it has drawn; then up to the pager.
    await page.locator(".msg").last().waitFor();
    await page.waitForTimeout(400);
    const pager = page.getByRole("group", { name: "分支" });
    // A wheel scroll, as a user's, releases the list from following its end.
    await page.locator(".msg").last().hover();
    for (let i = 0; i < 40 && !(await pager.isVisible()); i++) await page.mouse.wheel(0, -400);
    await pager.scrollIntoViewIfNeeded();
    await page.locator(".msg", { has: pager }).hover();
  },
  async "undo-turn"(page, base) {
    await page.goto(`${base}&seed=6`);
    const undo = page.getByRole("button", { name: "撤销本轮文件修改" }).first();
    await undo.scrollIntoViewIfNeeded();
    await undo.click();
    await page.getByText("已撤销").first().waitFor();
  },
  async "withdraw-turn"(page, base) {
    await page.goto(`${base}&seed=6`);
    const ask = page.locator(".msg.from-user", { hasText: "继续第 6 步" });
    await ask.scrollIntoViewIfNeeded();
    await ask.hover();
    await ask.getByRole("button", { name: "撤回这条输入及之后的回复" }).click();
    await page.getByRole("alertdialog").getByText("撤销本轮文件修改").waitFor();
  },
  async markdown(page, base) {
    await page.goto(`${base}&seed=2`);
    await openSidebar(page);
    await page.getByRole("button", { name: "解释 Rust 的生命周期" }).click();
    await page.locator(".task-box").first().waitFor();
  },
  async maths(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.locator(".msg").last().waitFor();
    await openSidebar(page);
    await page.getByRole("button", { name: "推导求根公式" }).click();
    await page.locator(".math-block .katex-display").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
  },
  async "undo-delete"(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
    await openSidebar(page);
    await page.getByRole("button", { name: "删除", exact: true }).first().click();
    await page.getByRole("button", { name: "撤销" }).waitFor();
  },
  async stream(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("请帮我修复缓存");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(700);
    await page.getByRole("button", { name: "执行中" }).click();
  },
  async done(page, base) {
    await page.goto(`${base}`);
    await page.getByRole("textbox", { name: "消息" }).fill("修复缓存");
    await page.keyboard.press("Enter");
    await page.getByText("已编辑").or(page.getByText("已创建")).first().waitFor({ timeout: 20000 });
    await page.locator(".change-head").last().click();
    await page.locator(".change-file-head").first().click();
    await page.locator(".fold-block.tools .fold-head").last().click();
  },
  async approval(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("用 system_info 看看这台机器");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "是否允许这次工具调用？" }).waitFor();
  },
  async "approval-shell"(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("跑测试 pytest");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "是否允许这次工具调用？" }).waitFor({ timeout: 10000 });
  },
  async "approval-edit"(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("编辑审批");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "是否允许这次工具调用？" }).waitFor();
  },
  async retry(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("跑测试 pytest，限流");
    await page.keyboard.press("Enter");
    await page.getByText(/被限流/).waitFor();
  },
  async "failed-step"(page, base) {
    await failedTestRun(page, base);
    await page.locator(".step-row.failed .step-head").first().click();
  },
  async "model-error"(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("换了 key 再试");
    await page.keyboard.press("Enter");
    await page.getByText("API Key 无效，去模型服务检查").waitFor();
    await page.locator(".error-original summary").last().click();
  },
  async "permission-rules"(page, base) {
    await failedTestRun(page, base);
    await page.getByRole("button", { name: /访问模式，当前/ }).click();
    await page.getByText("命令 pytest").waitFor();
  },
  async plan(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("先给个计划再修");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "是否按这个计划执行？" }).waitFor();
  },
  async review(page, base) {
    await page.goto(`${base}&seed=2`);
    await page.getByRole("textbox", { name: "消息" }).fill("改完给我审阅");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "审阅本次改动" }).waitFor({ timeout: 20000 });
  },
  async commands(page, base) {
    await page.goto(`${base}&seed=4`);
    await page.getByRole("button", { name: "添加与指令" }).click();
  },
  async models(page, base) {
    await page.goto(`${base}&seed=4`);
    await page.getByRole("button", { name: /^模型：/ }).click();
    await page.waitForTimeout(600);
  },
  async permissions(page, base) {
    await page.goto(`${base}&seed=4`);
    await page.getByRole("button", { name: /访问模式，当前/ }).click();
  },
  async confirm(page, base) {
    await page.goto(`${base}&seed=4`);
    await page.getByRole("button", { name: /访问模式，当前/ }).click();
    await page.getByRole("button", { name: /完全权限/ }).click();
  },
  async queue(page, base) {
    await page.goto(`${base}&seed=2`);
    const box = page.getByRole("textbox", { name: "消息" });
    await box.fill("修复缓存");
    await page.keyboard.press("Enter");
    await box.fill("然后再补一个基准测试");
    await page.keyboard.press("Enter");
    await box.fill("最后更新 README");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "2 条排队消息" }).click();
    await page.locator('input[type="file"]').setInputFiles([
      { name: "notes.md", mimeType: "text/markdown", buffer: Buffer.from("# 笔记\n第一行\n第二行\n") },
      { name: "trace.log", mimeType: "text/plain", buffer: Buffer.from("x\n".repeat(5000)) },
    ]);
  },
  async "save-failed"(page, base) {
    await page.goto(`${base}&seed=4&saveFail`);
    await openSidebar(page);
    await page.getByRole("button", { name: "新建对话" }).first().click();
    await page.getByText(/^保存失败：/).waitFor();
  },
  async compact(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.getByRole("button", { name: "添加与指令" }).click();
    await page.getByRole("menuitem", { name: /压缩上下文/ }).click();
    await page.getByText("上下文已压缩", { exact: true }).waitFor({ timeout: 20000 });
    await page
      .getByRole("region", { name: "上下文已压缩" })
      .or(page.locator(".summary-card"))
      .first()
      .scrollIntoViewIfNeeded();
  },
  async edit(page, base) {
    await page.goto(`${base}&seed=3`);
    const user = page.locator(".msg.from-user").last();
    await user.hover();
    await user.getByRole("button", { name: "编辑后重新发送" }).click();
  },
  async "settings-general"(page, base) {
    await settings(page, `${base}&seed=4`, "通用设置");
    await page.getByText("可用工具").waitFor();
  },
  async "settings-general-modes"(page, base) {
    await settings(page, `${base}&seed=4`, "通用设置");
    await page.getByRole("heading", { name: "通用设置" }).waitFor();
    await page.getByText("工作模式").scrollIntoViewIfNeeded();
  },
  async "settings-account-out"(page, base) {
    await settings(page, `${base}&seed=4`);
    await page.getByRole("textbox", { name: "用户名" }).fill("xiaoman");
  },
  async "settings-account-in"(page, base) {
    await settings(page, `${base}&seed=4&account=in`);
    await page.getByText("新用户赠送").waitFor();
  },
  async "settings-account-keys"(page, base) {
    await settings(page, `${base}&seed=4&account=in&bonus=claimed`);
    await page.getByText("新用户赠送").waitFor();
    await page.getByRole("radiogroup", { name: "API 密钥" }).scrollIntoViewIfNeeded();
  },
  async "settings-account-expired"(page, base) {
    await settings(page, `${base}&seed=4&account=in&bonus=expired`);
    await page.getByText("已到期").waitFor();
  },
  async "topup-form"(page, base) {
    await settings(page, `${base}&seed=4&account=in`);
    await page.getByRole("button", { name: "充值" }).click();
    await page.getByRole("button", { name: "去支付" }).waitFor();
    await page.getByRole("spinbutton", { name: "或输入其他金额" }).fill("3");
  },
  async "topup-paying"(page, base) {
    await settings(page, `${base}&seed=4&account=in`);
    await page.getByRole("button", { name: "充值" }).click();
    await page.getByRole("button", { name: "去支付" }).click();
    await page.getByText("请在下方完成支付").waitFor();
    await page.waitForTimeout(500);
  },
  async "topup-paid"(page, base) {
    await settings(page, `${base}&seed=4&account=in`);
    await page.getByRole("button", { name: "充值" }).click();
    await page.getByRole("button", { name: "去支付" }).click();
    await page.getByText("充值成功").waitFor({ timeout: 15000 });
  },
  async "settings-models"(page, base) {
    await settings(page, `${base}&seed=4&account=in`, "模型服务");
  },
  async "settings-provider-editor"(page, base) {
    await settings(page, `${base}&seed=4`, "模型服务");
    await page.getByRole("button", { name: "添加模型提供商" }).click();
    await page.getByRole("textbox", { name: "名称" }).fill("我的中转");
    await page.getByRole("textbox", { name: "Base URL" }).fill("relay.example.com/v1");
  },
  async "settings-provider-test"(page, base) {
    await settings(page, `${base}&seed=4`, "模型服务");
    await page.getByRole("button", { name: "添加模型提供商" }).click();
    await page.getByRole("textbox", { name: "名称" }).fill("我的中转");
    await page.getByRole("textbox", { name: "Base URL" }).fill("https://relay.example.com/v1");
    await page.getByLabel("API Key").fill("sk-demo-1234567890");
    await page.getByRole("button", { name: "测试连接" }).click();
    await page.getByText(/连接成功|连接失败/).waitFor();
  },
  async "settings-account-provider"(page, base) {
    await settings(page, `${base}&seed=4&account=in`, "模型服务");
    const dialog = page.getByRole("dialog", { name: "设置" });
    await dialog.getByRole("button", { name: "编辑", exact: true }).first().click();
  },
  async "settings-personas"(page, base) {
    await settings(page, `${base}&seed=4`, "助手人设");
    await page.getByText("严谨工程师").waitFor();
  },
  async "settings-persona-editor"(page, base) {
    await settings(page, `${base}&seed=4`, "助手人设");
    await page.getByRole("button", { name: "新建人设" }).click();
    await page.getByRole("textbox", { name: "名字" }).fill("小狐");
  },
  async "settings-memory"(page, base) {
    await settings(page, `${base}&seed=4`, "记忆与技能");
    await page.getByText(/展开其余/).waitFor();
  },
  async "settings-memory-empty"(page, base) {
    await settings(page, `${base}&seed=4&panels=empty`, "记忆与技能");
    await page.getByText("还没有安装技能。").waitFor();
  },
  async "settings-plugins"(page, base) {
    await settings(page, `${base}&seed=4`, "插件");
    await page.getByText("已连接").first().waitFor();
  },
  async "settings-plugins-catalogue"(page, base) {
    await settings(page, `${base}&seed=4`, "插件");
    await page.getByText("已连接").first().waitFor();
    await page.getByRole("heading", { name: "插件目录" }).scrollIntoViewIfNeeded();
  },
  async search(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
    await page.keyboard.press("Control+K");
    await page.getByRole("combobox", { name: "搜索对话" }).fill("边界");
    await page.getByRole("option").first().waitFor();
  },
  async find(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
    await page.keyboard.press("Control+F");
    await page.getByRole("textbox", { name: "在对话中查找" }).fill("边界");
    await page.keyboard.press("Enter");
    // The time of the message under the pointer.
    await page.locator(".msg.from-user").last().hover();
  },
  async shortcuts(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
    await page.keyboard.press("Control+/");
    await page.getByRole("dialog", { name: "键盘快捷键" }).waitFor();
  },
};

/** Shows the sidebar where a narrow window hides it. */
async function openSidebar(page) {
  const show = page.getByRole("button", { name: "显示侧边栏" });
  if (await show.isVisible()) await show.click();
}

/** A test run allowed for the conversation, whose step fails. */
async function failedTestRun(page, base) {
  await page.goto(`${base}&seed=2`);
  await page.getByRole("textbox", { name: "消息" }).fill("跑测试 pytest");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "是否允许这次工具调用？" });
  await dialog.waitFor({ timeout: 10000 });
  await dialog.getByRole("button", { name: /本次对话都允许/ }).click();
  await page.locator(".step-row.failed").first().waitFor();
}

/** Opens the settings dialog on one of its panels. */
async function settings(page, url, section) {
  await page.goto(url);
  await page.getByRole("button", { name: "设置" }).first().click();
  const dialog = page.getByRole("dialog", { name: "设置" });
  if (section) await dialog.getByRole("button", { name: section, exact: true }).click();
  await dialog.waitFor();
  return dialog;
}

const server = await serve();
const browser = await launch();
try {
  for (const theme of ["dark", "light"]) {
    for (const [sizeName, width, height] of sizes) {
      for (const [name, run] of Object.entries(screens)) {
        if (only.length && !only.some((o) => name.startsWith(o))) continue;
        const ctx = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
        const page = await ctx.newPage();
        page.on("pageerror", (e) => console.error(`[${name}] page error:`, e.message));
        page.on("console", (m) => m.type() === "error" && console.error(`[${name}] console:`, m.text()));
        await run(page, `${server.url}?mock&theme=${theme}`);
        await page.waitForTimeout(250);
        const file = `${out}/${name}-${theme}-${sizeName}.png`;
        await page.screenshot({ path: file });
        console.log(file);
        await ctx.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
