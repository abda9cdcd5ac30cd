// Pure rules of the account panel and the top-up dialog: number and date
// formats, the key rows, the welcome bonus texts, the amount to pay and
// what a checked order means.
import type { ApiToken, TopUpConfig, TopUpOrder, WelcomeBonus } from "../api/generated";

/** Quota units per dollar. */
export const QUOTA_PER_DOLLAR = 500000;

/** A balance: "$" with two decimals; from $1,000 with separators and at most two decimals. */
export function formatQuota(quota: number): string {
  const dollars = quota / QUOTA_PER_DOLLAR;
  if (Math.abs(dollars) < 1000) return `$${dollars.toFixed(2)}`;
  return `$${dollars.toLocaleString("en-US", { maximumFractionDigits: 2 })}`;
}

export function formatMoney(amount: number): string {
  return `¥${amount.toFixed(2)}`;
}

export function formatCount(n: number): string {
  return n.toLocaleString("en-US");
}

const pad = (n: number) => String(n).padStart(2, "0");

function date(seconds: number): Date {
  return new Date(seconds * 1000);
}

/** A key's expiry: "永不过期" for -1 or 0, else the local date. */
export function formatExpiry(seconds: number): string {
  if (seconds === -1 || seconds === 0) return "永不过期";
  const d = date(seconds);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** A key's last use: "从未使用" for 0, else month, day, hour and minute. */
export function formatLastUse(seconds: number): string {
  if (!seconds) return "从未使用";
  const d = date(seconds);
  return `${d.getMonth() + 1}月${d.getDate()}日 ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** A bonus date: year, month, day, hour and minute, or "—". */
export function formatBonusDate(seconds: number): string {
  if (!seconds) return "—";
  const d = date(seconds);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const statusNames: Record<number, string> = { 1: "启用", 2: "已禁用", 3: "已过期", 4: "额度耗尽" };

export function tokenStatusText(status: number): string {
  return statusNames[status] ?? `状态 ${status}`;
}

/** What a key row shows: its name, the status tag and the detail line. */
export function tokenRow(t: ApiToken, index: number): { name: string; status: string; usable: boolean; line: string } {
  const status = tokenStatusText(t.status);
  const parts = [status];
  if (t.group) parts.push(`分组 ${t.group}`);
  if (!t.unlimited_quota) parts.push(`余额 ${formatQuota(t.remain_quota)}`);
  const line = `${t.key} · ${parts.join(" · ")} · 过期 ${formatExpiry(t.expired_time)} · 最近 ${formatLastUse(t.accessed_time)}`;
  return { name: t.name || `密钥 ${index + 1}`, status, usable: t.status === 1, line };
}

export type BonusView =
  | { state: "unclaimed"; text: string }
  | { state: "claimed"; text: string; tag: "已领取" }
  | { state: "expired"; text: string; tag: "已到期" };

export function bonusView(b: WelcomeBonus): BonusView {
  const amount = formatQuota(b.quota);
  if (!b.claimed) {
    const days = Math.round(b.validity_seconds / 86400);
    return { state: "unclaimed", text: `首次登录可领取 ${amount} 余额， 有效期 ${days} 天。 每个账号仅限一次。` };
  }
  if (b.expired) {
    return { state: "expired", text: `已领取 ${amount}，已于 ${formatBonusDate(b.expires_at)} 到期。`, tag: "已到期" };
  }
  return { state: "claimed", text: `已领取 ${amount}， 有效期至 ${formatBonusDate(b.expires_at)}。`, tag: "已领取" };
}

// --- top-up ------------------------------------------------------------------

export function minTopUp(cfg: TopUpConfig | null): number {
  return cfg && cfg.minTopUp > 0 ? cfg.minTopUp : 1;
}

/** The first amount, or the minimum when there are none; the first method that is not manual. */
export function topUpPreselection(cfg: TopUpConfig): { amount: number; method: string } {
  return {
    amount: cfg.amounts[0] ?? minTopUp(cfg),
    method: cfg.methods.find((m) => !m.manual)?.type ?? "",
  };
}

/** The amount to pay: a typed number that parses wins over the chosen button. */
export function topUpAmount(typed: string, chosen: number, min: number): { amount: number; error: string } {
  const t = typed.trim();
  const n = t ? Number(t) : NaN;
  const amount = Number.isFinite(n) ? n : chosen;
  return { amount, error: amount < min ? `最低充值 ${formatMoney(min)}` : "" };
}

/** After a poll: whether polling stops, and the state it leaves. */
export type PollOutcome = { stop: false } | { stop: true; paid: true } | { stop: true; paid: false; error: string };

export function pollOutcome(order: Pick<TopUpOrder, "status">): PollOutcome {
  switch (order.status) {
    case "success":
      return { stop: true, paid: true };
    case "failed":
      return { stop: true, paid: false, error: "支付失败" };
    case "expired":
      return { stop: true, paid: false, error: "订单已过期" };
    default:
      return { stop: false };
  }
}

export const POLL_INTERVAL_MS = 3000;
export const POLL_MAX_CHECKS = 100;

/**
 * Calls `check` every `interval` ms, at most `max` times, then `onExhausted`.
 * Returns the function that stops it.
 */
export function pollEvery(
  check: () => void,
  onExhausted: () => void,
  interval = POLL_INTERVAL_MS,
  max = POLL_MAX_CHECKS,
): () => void {
  let checks = 0;
  const timer = setInterval(() => {
    checks++;
    check();
    if (checks >= max) {
      clearInterval(timer);
      onExhausted();
    }
  }, interval);
  return () => clearInterval(timer);
}

/** Only web addresses are shown in the payment frame. */
export function framablePayURL(url: string): string {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : "";
  } catch {
    return "";
  }
}
