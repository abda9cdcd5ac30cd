// The account page: login, keys, nodes, the welcome bonus and top-up.
import type { AccountSnapshot } from "../api/generated";
import { errorText } from "./errors";
import { PanelPart } from "./panel-base";

export class AccountActions extends PanelPart {
  /** An account operation: busy, the error line cleared, the snapshot applied. */
  private account(call: () => Promise<AccountSnapshot>): Promise<boolean> {
    return this.busy("account", "dialog", async () => this.deps.applyAccount(await call()));
  }

  refreshAccount(): Promise<boolean> {
    return this.account(() => this.api.Account());
  }

  /**
   * Logs in; true on success (the password field is then cleared). The
   * welcome bonus is offered at once, without reopening the panel.
   */
  async login(username: string, password: string): Promise<boolean> {
    const user = username.trim();
    if (!user || !password) {
      this.dispatch({ type: "panel/error", key: "dialog", text: "请输入用户名和密码" });
      return false;
    }
    const ok = await this.account(() => this.api.Login(user, password));
    if (ok && this.s.account?.loggedIn) await this.loadBonus();
    return ok;
  }

  logout(): Promise<boolean> {
    return this.account(() => this.api.Logout());
  }

  selectToken(id: number): Promise<boolean> {
    const acc = this.s.account;
    if (this.s.panels.busy.account || !acc || acc.activeTokenId === id) return Promise.resolve(false);
    return this.account(() => this.api.SelectToken(id));
  }

  async switchNode(id: string): Promise<void> {
    if (this.s.account?.activeNodeId === id) return;
    if (await this.account(() => this.api.SwitchNode(id))) await this.deps.refreshPermissions();
  }

  async openConsole(): Promise<void> {
    try {
      await this.api.OpenConsole();
    } catch (e) {
      this.fail("dialog", e);
    }
  }

  async loadBonus(): Promise<void> {
    try {
      const r = await this.api.WelcomeBonus();
      this.deps.applyAccount(r.snapshot);
      this.dispatch({ type: "bonus/set", bonus: r.error ? null : r.bonus, error: r.error });
    } catch (e) {
      this.dispatch({ type: "bonus/set", bonus: null, error: errorText(e) });
    }
  }

  async claimBonus(): Promise<void> {
    const before = this.s.panels.bonus;
    await this.busy("bonus", "bonus", async () => {
      const r = await this.api.ClaimWelcomeBonus();
      this.deps.applyAccount(r.snapshot);
      this.dispatch({ type: "bonus/set", bonus: r.error ? before : r.bonus, error: r.error });
    });
  }

  async openTopUp(): Promise<void> {
    this.dispatch({ type: "topup/open" });
    try {
      this.dispatch({ type: "topup/config", config: await this.api.TopUpConfig() });
    } catch (e) {
      this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  async startTopUp(amount: number, method: string): Promise<void> {
    this.dispatch({ type: "topup/creating" });
    try {
      this.dispatch({ type: "topup/ordered", order: await this.api.StartTopUp(amount, method) });
    } catch (e) {
      this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  /** One check of the current order: a poll ignores failures, "我已完成支付" shows them. */
  async checkTopUp(manual: boolean): Promise<void> {
    const order = this.s.panels.topUp.order;
    if (!order) return;
    if (manual) this.dispatch({ type: "topup/checking", on: true });
    try {
      this.dispatch({ type: "topup/checked", order: await this.api.CheckTopUp(order.trade_no), manual });
    } catch (e) {
      if (manual) this.dispatch({ type: "topup/failed", error: errorText(e) });
    }
  }

  closeTopUp(): void {
    this.dispatch({ type: "topup/close" });
  }

  /** "完成": the account is refreshed and the dialog closes. */
  async finishTopUp(): Promise<void> {
    this.closeTopUp();
    await this.refreshAccount();
  }
}
