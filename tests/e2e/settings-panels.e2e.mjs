// The settings dialog against `quorrin serve`: a custom model provider that
// the chat then uses, a memory added and forgotten, a persona created,
// activated and deleted, and the real reference MCP server added by hand
// with its tools in the catalogue.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { openPage, repo, startFakeChat, startServe } from "./harness.mjs";
import { chatRequests, closeSettings, eventually, openSettings, send, shotBothThemes } from "./page.mjs";

const everything = join(repo, "tests/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js");

test("model service, memory, persona and plugin panels", async () => {
  const fake = await startFakeChat({ replies: [{ text: "通过自定义提供商回答。" }] });
  const serve = await startServe();
  // No stored settings: the page starts unconfigured.
  const browser = await openPage(serve.url);
  const { page } = browser;
  try {
    // --- a custom provider, then a chat through it ---------------------------------
    let dialog = await openSettings(page, "模型服务");
    await shotBothThemes(page, "settings-models");
    await dialog.getByRole("button", { name: "添加模型提供商" }).click();
    await dialog.getByRole("textbox", { name: "名称" }).fill("本地假服务");
    await dialog.getByRole("textbox", { name: "Base URL" }).fill("not a url");
    await dialog.getByText(/^请输入合法的 URL，例如/).waitFor();
    assert.ok(await dialog.getByRole("button", { name: "保存", exact: true }).isDisabled());
    await dialog.getByRole("textbox", { name: "Base URL" }).fill(fake.baseURL);
    await dialog.getByLabel("API Key", { exact: true }).fill("sk-custom");
    await dialog.getByRole("textbox", { name: "模型" }).fill("custom-model");
    await dialog.getByRole("spinbutton", { name: "上下文长度" }).fill("64000");
    await shotBothThemes(page, "settings-provider-editor");
    await dialog.getByRole("button", { name: "保存", exact: true }).click();
    const row = dialog.getByRole("button", { name: /本地假服务/ });
    await row.waitFor();
    assert.equal(await row.getAttribute("aria-current"), "true");
    await closeSettings(page);
    await send(page, "你好");
    await page.getByText("通过自定义提供商回答。").waitFor({ timeout: 30000 });
    const [chat] = await chatRequests(fake);
    assert.equal(chat.body.model, "custom-model");
    await page
      .locator(".stats")
      .getByText(/上下文.*64\.0k/)
      .waitFor();

    // --- general settings with the live tool catalogue ------------------------------
    dialog = await openSettings(page, "通用设置");
    await dialog.getByText(/共 \d+ 个工具 · 1 个来源/).waitFor();
    await shotBothThemes(page, "settings-general");

    // --- the theme: applied at once and kept; "system" follows the system ------------
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    // The settings are kept by the backend, in its configuration folder.
    const settingsFile = join(serve.home, "config/MirelkoVovazide/page/values/settings.json");
    const stored = (want) =>
      eventually(() => {
        try {
          return JSON.parse(readFileSync(settingsFile, "utf8")).theme === want;
        } catch {
          return false;
        }
      }, `the stored theme "${want}"`);
    await dialog.getByRole("radio", { name: /^亮色/ }).click();
    assert.equal(await theme(), "light");
    await stored("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await dialog.getByRole("radio", { name: /^跟随系统/ }).click();
    await eventually(async () => (await theme()) === "dark", "the system's dark theme");
    await page.emulateMedia({ colorScheme: "light" });
    await eventually(async () => (await theme()) === "light", "the system's light theme");
    await stored("system");
    await dialog.getByRole("radio", { name: /^暗色/ }).click();
    assert.equal(await theme(), "dark");

    // --- memory: add a project note, then forget it ---------------------------------
    await dialog.getByRole("button", { name: "记忆与技能", exact: true }).click();
    await dialog.getByText("还没有记忆。对话中它自己会记，你也可以在这里加。").waitFor();
    await dialog.getByRole("combobox", { name: "记忆类型" }).selectOption("project");
    await dialog.getByRole("textbox", { name: "新的记忆" }).fill("  项目用 C++20，构建用 Ninja。 ");
    await dialog.getByRole("textbox", { name: "新的记忆" }).press("Enter");
    const note = dialog.locator(".memory-row", { hasText: "项目用 C++20，构建用 Ninja。" });
    await note.waitFor();
    assert.equal(await note.locator(".tag").textContent(), "项目");
    assert.equal(await dialog.getByRole("textbox", { name: "新的记忆" }).inputValue(), "");
    await shotBothThemes(page, "settings-memory");
    await note.getByRole("button", { name: "删除这条记忆" }).click();
    await dialog.getByText("还没有记忆。对话中它自己会记，你也可以在这里加。").waitFor();

    // --- persona: create (it becomes active), switch back, delete ----------------------
    await dialog.getByRole("button", { name: "助手人设", exact: true }).click();
    await dialog.getByRole("button", { name: "新建人设" }).click();
    await dialog.getByRole("textbox", { name: "名字" }).fill("小狐");
    await dialog.getByRole("button", { name: "徽标 🦊" }).click();
    await dialog.getByRole("textbox", { name: "简介" }).fill("沉稳、先给结论");
    await dialog.getByRole("textbox", { name: "设定" }).fill("You are Xiaohu, a calm fox.");
    await shotBothThemes(page, "settings-persona-editor");
    await dialog.getByRole("button", { name: "保存", exact: true }).click();
    const fox = dialog.locator(".persona-card", { hasText: "小狐" });
    await fox.getByText("使用中").waitFor();
    await page.getByRole("button", { name: "当前人设：小狐" }).waitFor();
    await shotBothThemes(page, "settings-personas");
    await dialog.locator(".persona-card", { hasText: "莉薇朵" }).locator(".persona-main").click();
    await page.getByRole("button", { name: "当前人设：莉薇朵" }).waitFor();
    await fox.getByRole("button", { name: "删除" }).click();
    await page
      .getByRole("alertdialog", { name: "确定删除人设「小狐」吗？" })
      .getByRole("button", { name: "确定" })
      .click();
    await fox.waitFor({ state: "detached" });

    // --- plugin: the reference server added by hand; its tools join the catalogue ------
    await dialog.getByRole("button", { name: "插件", exact: true }).click();
    await dialog.getByText("还没有安装插件。下面的目录里挑一个就行。").waitFor();
    await dialog.getByRole("textbox", { name: "插件名称" }).fill("everything");
    await dialog.getByRole("textbox", { name: "启动命令" }).fill(`node ${everything} stdio`);
    await dialog.getByRole("button", { name: "添加", exact: true }).click();
    const server = dialog.locator(".server-row", { hasText: "everything" });
    await server.getByText("已连接").waitFor({ timeout: 90000 });
    assert.equal(await server.locator(".server-command").textContent(), `node ${everything} stdio`);
    const tools = server.getByRole("button", { name: /\d+ 个工具/ });
    await tools.click();
    const names = await server.locator(".tool-list .tool-name").allTextContents();
    assert.ok(names.length > 3, `the server's tools are listed: ${names}`);
    assert.ok(names.some((n) => /echo/.test(n)));
    await dialog.getByText(new RegExp(`当前共有 \\d+ 个可用工具。`)).waitFor();
    await shotBothThemes(page, "settings-plugins");

    // The general panel now counts the server as a second source.
    await dialog.getByRole("button", { name: "通用设置", exact: true }).click();
    await dialog.getByText(/共 \d+ 个工具 · 2 个来源/).waitFor();
    assert.ok(await dialog.getByRole("button", { name: /mcp:everything/ }).isVisible());
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
    assert.equal(await serve.stop(), 0);
    await fake.stop();
  }
});
