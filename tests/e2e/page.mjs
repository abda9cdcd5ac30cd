// Steps the page's end-to-end tests share: sending, the settings dialog,
// screenshots in both themes, and reading what the fake chat server saw.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { buildDir, stopChild } from "./harness.mjs";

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

/**
 * The standalone fake account relay (account "alice" / "wonderland" with a
 * disabled, an expired and a usable token). `paid(tradeNo)` marks an order
 * paid through its control endpoint.
 */
export async function startAccountRelay() {
  const child = spawn(join(buildDir, "tests/support/fake_account_relay"), ["--port", "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the relay printed nothing: ${stderr}`)), 30000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => reject(new Error(`the relay ended (${code}): ${stderr}`)));
  });
  return {
    url,
    user: "alice",
    password: "wonderland",
    async paid(tradeNo) {
      const res = await fetch(`${url}/__control/orders/${encodeURIComponent(tradeNo)}/paid`, { method: "POST" });
      if (!res.ok) throw new Error(`marking ${tradeNo} paid: HTTP ${res.status}`);
    },
    stop: () => stopChild(child),
  };
}
