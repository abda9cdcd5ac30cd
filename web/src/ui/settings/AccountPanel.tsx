// "账号与余额": the login form, or the account with its figures, welcome
// bonus, node, keys and models.
import { Eye, EyeOff, ExternalLink, Gift, LogOut, RefreshCw, UserRound, Wallet } from "lucide-react";
import { Fragment, useState, type FormEvent } from "react";
import type { AccountSnapshot } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { useWelcomeBonusLoad } from "../../app/settings-hooks";
import { bonusView, formatCount, formatQuota, tokenRow } from "../../state/account-view";
import { ErrorLine, Field, Group, PanelFrame } from "./controls";
import { TopUpDialog } from "./TopUpDialog";

const INTRO =
  "登录岚栖兽 API 账号后，程序会自动获取你的专属 API Key，并把连接指向账号的中转地址。不登录也没关系：「模型服务」里的手动配置照常可用。";

function LoginForm({ account }: { account: AccountSnapshot | null }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.account);
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  // The button says "登录中…" for this form's login, not for a refresh.
  const [submitting, setSubmitting] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setSubmitting(true);
    const ok = await ctl.panels.account.login(user, password);
    setSubmitting(false);
    if (ok) setPassword("");
  };
  return (
    <>
      <div className="card notice-card">
        <UserRound size={20} aria-hidden="true" />
        <div>
          <div className="setting-title">当前未登录</div>
          <div className="setting-desc">登录后可获取专属 API Key 与模型列表</div>
        </div>
      </div>
      <form className="login-form card" onSubmit={(e) => void submit(e)} aria-label="登录">
        <Field label="用户名" hint="岚栖兽 API 的账号用户名">
          {(id, d) => (
            <input
              id={id}
              aria-describedby={d}
              value={user}
              placeholder="请输入用户名"
              autoComplete="username"
              onChange={(e) => setUser(e.target.value)}
            />
          )}
        </Field>
        <Field label="密码" hint="仅用于本次登录，不会保存在本机">
          {(id, d) => (
            <div className="field-inline">
              <input
                id={id}
                aria-describedby={d}
                type={shown ? "text" : "password"}
                value={password}
                placeholder="请输入密码"
                autoComplete="current-password"
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="icon-btn"
                title={shown ? "隐藏密码" : "显示密码"}
                aria-label={shown ? "隐藏密码" : "显示密码"}
                aria-pressed={shown}
                onClick={() => setShown(!shown)}
              >
                {shown ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>
          )}
        </Field>
        <div className="form-foot">
          <span className="setting-desc">
            账号服务：<span className="mono">{account?.baseURL ?? ""}</span>
          </span>
          <button type="submit" className="btn primary" disabled={busy}>
            {submitting ? "登录中…" : "登录"}
          </button>
        </div>
      </form>
    </>
  );
}

function Identity({ account }: { account: AccountSnapshot }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.account);
  const u = account.user;
  const shown = u?.display_name || u?.username || "";
  return (
    <div className="card identity">
      <span className="identity-avatar" aria-hidden="true">
        {[...shown][0] ?? "?"}
      </span>
      <div className="identity-text">
        <div className="identity-name">
          {shown}
          {(u?.role ?? 0) >= 100 && <span className="tag accent-tag">管理员</span>}
        </div>
        <div className="setting-desc">
          @{u?.username ?? ""}
          {u?.email ? ` · ${u.email}` : ""}
        </div>
      </div>
      <button type="button" className="btn small" disabled={busy} onClick={() => void ctl.panels.account.refreshAccount()}>
        <RefreshCw size={13} className={busy ? "spin" : ""} /> 刷新
      </button>
    </div>
  );
}

function Figures({ account }: { account: AccountSnapshot }) {
  const { ctl } = useApp();
  const u = account.user;
  const figures: [string, string][] = [
    ["剩余额度", formatQuota(u?.quota ?? 0)],
    ["已用额度", formatQuota(u?.used_quota ?? 0)],
    ["累计请求", formatCount(u?.request_count ?? 0)],
    ["默认分组", u?.group || "—"],
  ];
  return (
    <div className="figures-block">
      <dl className="figures">
        {figures.map(([k, v]) => (
          <div key={k} className="figure">
            <dt>{k}</dt>
            <dd className={k === "默认分组" ? "" : "num"}>{v}</dd>
          </div>
        ))}
      </dl>
      <div className="figures-actions">
        <button type="button" className="btn primary" onClick={() => void ctl.panels.account.openTopUp()}>
          <Wallet size={15} /> 充值
        </button>
        <button type="button" className="btn" onClick={() => void ctl.panels.account.openConsole()}>
          <ExternalLink size={15} /> 打开官网
        </button>
      </div>
    </div>
  );
}

function Bonus() {
  const { ctl } = useApp();
  const bonus = useAppState((s) => s.panels.bonus);
  const busy = useAppState((s) => s.panels.busy.bonus);
  const error = useAppState((s) => s.panels.errors.bonus);
  if (!bonus) return null;
  const view = bonusView(bonus);
  return (
    <div className={`card bonus ${view.state}`}>
      <Gift size={18} aria-hidden="true" className="bonus-icon" />
      <div className="bonus-text">
        <div className="setting-title">
          新用户赠送
          {view.state !== "unclaimed" && (
            <span className={`tag${view.state === "claimed" ? " ok" : ""}`}>{view.tag}</span>
          )}
        </div>
        <div className="setting-desc">{view.text}</div>
        <ErrorLine text={error} />
      </div>
      {view.state === "unclaimed" && (
        <button type="button" className="btn primary" disabled={busy} onClick={() => void ctl.panels.account.claimBonus()}>
          {busy ? "领取中…" : "领取赠送"}
        </button>
      )}
    </div>
  );
}

function Node({ account }: { account: AccountSnapshot }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.account);
  return (
    <Group
      title="接入节点"
      description="两个地址通向同一个后端和同一个账号，切换只改变入口，不需要重新登录。某个入口变慢或连不上时换一个试试。"
    >
      <Field label="节点" hint="切换后当前密钥与模型列表会自动按新入口重新加载。">
        {(id, d) => (
          <select
            id={id}
            aria-describedby={d}
            className="select"
            value={account.activeNodeId}
            disabled={busy}
            onChange={(e) => void ctl.panels.account.switchNode(e.target.value)}
          >
            {!account.nodes.some((n) => n.id === account.activeNodeId) && (
              <option value={account.activeNodeId}>{account.baseURL}</option>
            )}
            {account.nodes.map((n) => (
              <option key={n.id} value={n.id}>
                {n.name} — {n.baseUrl}
              </option>
            ))}
          </select>
        )}
      </Field>
    </Group>
  );
}

function Tokens({ account }: { account: AccountSnapshot }) {
  const { ctl } = useApp();
  const busy = useAppState((s) => s.panels.busy.account);
  return (
    <Group title="API 密钥" count={`${account.tokens.length} 个`}>
      {account.tokens.length === 0 ? (
        <p className="setting-desc">该账号还没有任何 API 密钥。</p>
      ) : (
        <ul className="token-list card" role="radiogroup" aria-label="API 密钥">
          {account.tokens.map((t, i) => {
            const row = tokenRow(t, i);
            const active = t.id === account.activeTokenId;
            return (
              <li key={t.id}>
                <button
                  type="button"
                  role="radio"
                  aria-checked={active}
                  className={`token-row${active ? " active" : ""}`}
                  disabled={busy || !row.usable}
                  onClick={() => void ctl.panels.account.selectToken(t.id)}
                >
                  <span className="radio-dot" aria-hidden="true" />
                  <span className="token-text">
                    <span className="token-name">
                      {row.name}
                      <span className={`tag${row.usable ? " ok" : t.status === 2 ? " danger" : " warn-tag"}`}>
                        {row.status}
                      </span>
                      {t.unlimited_quota && <span className="tag">不限量</span>}
                    </span>
                    <span className="token-line mono">
                      {/* Each part stays whole when the line wraps. */}
                      {row.line.split(" · ").map((part, i, parts) =>
                        i < parts.length - 1 ? (
                          <Fragment key={i}>
                            <span className="token-part">{part} ·</span>{" "}
                          </Fragment>
                        ) : (
                          <span key={i} className="token-part">
                            {part}
                          </span>
                        ),
                      )}
                    </span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Group>
  );
}

function Models({ account }: { account: AccountSnapshot }) {
  const key = account.tokens.find((t) => t.id === account.activeTokenId)?.key;
  return (
    <Group title="可用模型" count={`${account.models.length} 个`}>
      {!account.activeTokenId ? (
        <p className="setting-desc">选择一个密钥后即可加载模型列表。</p>
      ) : account.models.length === 0 ? (
        <p className="setting-desc">该密钥所属分组没有可用模型。</p>
      ) : (
        <ul className="model-tags">
          {account.models.map((m) => (
            <li key={m} className="tag mono">
              {m}
            </li>
          ))}
        </ul>
      )}
      {account.activeTokenId > 0 && (
        <p className="setting-desc key-line">
          当前密钥：<span className="mono">{key ?? ""}</span> · 中转地址{" "}
          <span className="mono">{account.chatBaseURL}</span>
        </p>
      )}
    </Group>
  );
}

export function AccountPanel() {
  const { ctl } = useApp();
  const account = useAppState((s) => s.account);
  const busy = useAppState((s) => s.panels.busy.account);
  const topUpOpen = useAppState((s) => s.panels.topUp.open);
  useWelcomeBonusLoad();
  if (!account?.loggedIn) {
    return (
      <PanelFrame title="账号与余额" intro={INTRO}>
        <LoginForm account={account} />
      </PanelFrame>
    );
  }
  return (
    <PanelFrame title="账号与余额" intro={INTRO}>
      <Identity account={account} />
      <Figures account={account} />
      <Bonus />
      <Node account={account} />
      <Tokens account={account} />
      <Models account={account} />
      <div className="panel-foot">
        <span className="setting-desc">已登录，密钥保存在本机用户配置目录</span>
        <button type="button" className="btn danger" disabled={busy} onClick={() => void ctl.panels.account.logout()}>
          <LogOut size={14} /> 退出登录
        </button>
      </div>
      {topUpOpen && <TopUpDialog />}
    </PanelFrame>
  );
}
