// The account panel against `quorrin serve` and the fake account relay: log
// in (the first usable key adopted, the relay's chat address configured),
// switch the node, choose a key, claim the welcome bonus, top up with the
// order marked paid through the relay (polling reaches the paid state),
// chat through the account, log out.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { openPage, repo, startServe } from "./harness.mjs";
import { closeSettings, openSettings, send, shotBothThemes, startAccountRelay } from "./page.mjs";

// Only a tree with the account service has the relay program (a build
// directory may still hold one from another tree).
const relayMissing =
  !existsSync(join(repo, "tests/support/fake_account_relay_main.cpp")) && "no account service in this tree";

test("log in, node, key, bonus, top-up, chat and log out", { skip: relayMissing }, async () => {
  const relay = await startAccountRelay();
  // The backup node is the same relay under another loopback name.
  const backup = relay.url.replace("127.0.0.1", "localhost");
  const serve = await startServe({
    env: { QUORRIN_ACCOUNT_PRIMARY_URL: relay.url, QUORRIN_ACCOUNT_BACKUP_URL: backup },
  });
  const browser = await openPage(serve.url);
  const { page } = browser;
  try {
    // --- logged out: the form; empty fields are refused without a call -------------
    let dialog = await openSettings(page);
    await dialog.getByText("当前未登录").waitFor();
    assert.match(await dialog.textContent(), new RegExp(`账号服务：${relay.url.replace(/[.]/g, "\\.")}`));
    await shotBothThemes(page, "account-logged-out");
    await dialog.getByRole("button", { name: "登录", exact: true }).click();
    await dialog.getByText("请输入用户名和密码").waitFor();

    await dialog.getByRole("textbox", { name: "用户名" }).fill(` ${relay.user} `);
    await dialog.getByLabel("密码", { exact: true }).fill(relay.password);
    await dialog.getByRole("button", { name: "登录", exact: true }).click();
    await dialog.getByText("@alice").waitFor({ timeout: 60000 });
    await dialog.getByText("账号密钥已启用").waitFor();
    // The welcome bonus is offered at once.
    await dialog.locator(".bonus").getByText(/首次登录可领取/).waitFor();
    assert.equal(await dialog.getByText("账号已连接").count(), 1);

    // The first usable key is active; the disabled one cannot be chosen.
    const keys = dialog.getByRole("radiogroup", { name: "API 密钥" });
    const usable = keys.getByRole("radio", { name: /默认密钥/ });
    assert.equal(await usable.getAttribute("aria-checked"), "true");
    assert.ok(await keys.getByRole("radio", { name: /停用的密钥/ }).isDisabled());
    assert.match(await keys.getByRole("radio", { name: /停用的密钥/ }).textContent(), /已禁用/);
    await dialog.getByText("fake-model-mini").waitFor();
    assert.match(await dialog.textContent(), new RegExp(`中转地址 ${relay.url.replace(/[.]/g, "\\.")}/v1`));
    await shotBothThemes(page, "account-logged-in");

    // --- the connection follows the account ----------------------------------------
    await dialog.getByRole("button", { name: "通用设置", exact: true }).click();
    // The login's own status, or the key's once the bonus snapshot came after it.
    await dialog.getByText(/^(已登录|已通过账号密钥连接（.+）)$/).waitFor();
    await dialog.getByRole("button", { name: "账号与余额", exact: true }).click();

    // --- another node: same account, new entry point ---------------------------------
    await dialog.getByRole("combobox", { name: "节点" }).selectOption("backup");
    await page.waitForFunction(
      (b) => [...document.querySelectorAll(".key-line .mono")].some((e) => e.textContent === `${b}/v1`),
      backup,
      { timeout: 60000 },
    );
    assert.equal(await dialog.getByRole("combobox", { name: "节点" }).inputValue(), "backup");

    // --- a key that cannot be activated: the error line, the active key stays ----------
    await keys.getByRole("radio", { name: /过期的密钥/ }).click();
    await dialog.locator(".dialog-error").waitFor({ timeout: 60000 });
    assert.equal(await usable.getAttribute("aria-checked"), "true");

    // --- the welcome bonus ---------------------------------------------------------
    const bonus = dialog.locator(".bonus");
    await bonus.getByText(/首次登录可领取 \$2\.00 余额/).waitFor();
    const before = await dialog.locator(".figure dd").first().textContent();
    await bonus.getByRole("button", { name: "领取赠送" }).click();
    await bonus.getByText("已领取", { exact: true }).waitFor({ timeout: 60000 });
    assert.notEqual(await dialog.locator(".figure dd").first().textContent(), before);

    // --- top-up, paid through the relay; polling reaches the paid state --------------
    await dialog.getByRole("button", { name: "充值", exact: true }).click();
    const topUp = page.getByRole("dialog", { name: "充值" });
    await topUp.getByRole("radio", { name: "¥10.00" }).waitFor();
    assert.match(await topUp.textContent(), /以下方式需联系管理员：银行转账/);
    await topUp.getByRole("spinbutton", { name: "或输入其他金额" }).fill("0.5");
    await topUp.getByText("最低充值 ¥1.00").waitFor();
    assert.ok(await topUp.getByRole("button", { name: "去支付" }).isDisabled());
    await topUp.getByRole("spinbutton", { name: "或输入其他金额" }).fill("");
    await shotBothThemes(page, "topup-form");
    await topUp.getByRole("button", { name: "去支付" }).click();
    const order = await topUp.getByText(/^订单 \S+ · 待支付 ¥10\.00$/).textContent({ timeout: 60000 });
    // The relay's payment page shows in the dialog's frame.
    await topUp.frameLocator("iframe.pay-frame").getByText(/订单/).waitFor({ timeout: 30000 });
    await shotBothThemes(page, "topup-paying");
    await relay.paid(order.split(" ")[1]);
    await topUp.getByText("充值成功").waitFor({ timeout: 30000 });
    await topUp.getByText("¥10.00 已到账，余额已更新。").waitFor();
    await shotBothThemes(page, "topup-paid");
    await topUp.getByRole("button", { name: "完成" }).click();
    await topUp.waitFor({ state: "detached" });

    // --- the account provider drives the chat ------------------------------------------
    await closeSettings(page);
    await send(page, "你好");
    await page.getByText("你好，这是中转站的测试回复。").waitFor({ timeout: 60000 });

    // --- log out -------------------------------------------------------------------------
    dialog = await openSettings(page, "模型服务");
    await dialog.getByRole("button", { name: /Alice/ }).waitFor();
    await dialog.getByRole("button", { name: "账号与余额", exact: true }).click();
    await dialog.getByRole("button", { name: "退出登录" }).click();
    await dialog.getByText("当前未登录").waitFor({ timeout: 60000 });
    await dialog.getByText("未登录账号").waitFor();
    await dialog.getByRole("button", { name: "模型服务", exact: true }).click();
    assert.equal(await dialog.getByRole("button", { name: /Alice/ }).count(), 0);
    assert.deepEqual(browser.errors, []);
  } finally {
    await browser.close();
    assert.equal(await serve.stop(), 0);
    await relay.stop();
  }
});
