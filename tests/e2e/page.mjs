// Steps the page's end-to-end tests share: sending, the settings dialog,
// screenshots in both themes, and reading what the fake chat server saw.
import { join } from "node:path";
import { buildDir } from "./harness.mjs";

/** Types a message into the composer and sends it. */
export async function send(page, text) {
  const box = page.getByRole("textbox", { name: "消息" });
  await box.fill(text);
  await box.press("Enter");
}

/** Opens the settings dialog, on a panel when one is named. */
export async function openSettings(page, section) {
  await page.getByRole("button", { name: "设置", exact: true }).first().click();
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor();
  if (section) await dialog.getByRole("button", { name: section, exact: true }).click();
  return dialog;
}

export async function closeSettings(page) {
  await page.getByRole("dialog", { name: "设置" }).getByRole("button", { name: "关闭 (Esc)" }).click();
  await page.getByRole("dialog", { name: "设置" }).waitFor({ state: "hidden" });
}

/**
 * Saves build/e2e-<name>-dark.png and build/e2e-<name>-light.png of the
 * screen as it is: the theme is switched on the document only, so the
 * page's state (open dialogs, the stored settings) stays as it was.
 */
export async function shotBothThemes(page, name) {
  const before = await page.evaluate(() => document.documentElement.dataset.theme);
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: join(buildDir, `e2e-${name}-${theme}.png`) });
  }
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), before);
}

/** The chat-completions requests the fake has received so far. */
export async function chatRequests(fake) {
  return (await fake.requests()).filter((r) => r.path.endsWith("/chat/completions"));
}

/** The tool messages of one request, as {id, content}. */
export function toolMessages(request) {
  return (request.body.messages ?? [])
    .filter((m) => m.role === "tool")
    .map((m) => ({
      id: m.tool_call_id,
      content: typeof m.content === "string" ? m.content : JSON.stringify(m.content),
    }));
}

/** Waits until `check` holds, polling; fails with `what` after `ms`. */
export async function eventually(check, what, ms = 30000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
