// Screenshots of the main screens in both themes and two window sizes,
// against the harness build. Output: build/shots/*.png
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { launch, serve } from "./harness.mjs";

const out = resolve(import.meta.dirname, "../../build/shots");
mkdirSync(out, { recursive: true });
const only = process.argv[2];

const sizes = [
  ["wide", 1280, 820],
  ["small", 720, 520],
];

const screens = {
  async start(page, base) {
    await page.goto(`${base}&fresh`);
  },
  async chat(page, base) {
    await page.goto(`${base}&seed=6`);
    await page.locator(".msg").last().waitFor();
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
  async settings(page, base) {
    await page.goto(`${base}&seed=4`);
    await page.getByRole("button", { name: "设置" }).first().click();
    await page.getByRole("button", { name: "通用设置" }).click();
  },
};

const server = await serve();
const browser = await launch();
try {
  for (const theme of ["dark", "light"]) {
    for (const [sizeName, width, height] of sizes) {
      for (const [name, run] of Object.entries(screens)) {
        if (only && !name.startsWith(only)) continue;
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
