// The top-up dialog: amount and method, the payment page in a frame, the
// polling of the order and the paid state. Closing it stops the polling and
// forgets the order.
import { CircleCheck, RotateCw, X } from "lucide-react";
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import type { TopUpConfig, TopUpOrder } from "../../api/generated";
import { useApp, useAppState } from "../../app/context";
import { useTopUpPolling } from "../../app/settings-hooks";
import { formatMoney, minTopUp, topUpAmount, topUpPreselection } from "../../state/account-view";
import { Modal } from "../common/Modal";
import { ErrorLine } from "./controls";

function TopUpForm({ config, creating }: { config: TopUpConfig | null; creating: boolean }) {
  const { ctl } = useApp();
  const [chosen, setChosen] = useState(0);
  const [typed, setTyped] = useState("");
  const [method, setMethod] = useState("");
  useEffect(() => {
    if (!config) return;
    const pre = topUpPreselection(config);
    setChosen(pre.amount);
    setMethod(pre.method);
  }, [config]);
  const min = minTopUp(config);
  const { amount, error } = topUpAmount(typed, chosen, min);
  const online = config?.methods.filter((m) => !m.manual) ?? [];
  const manual = config?.methods.filter((m) => m.manual) ?? [];
  return (
    <div className="topup-form">
      <div className="topup-label" id="topup-amount">
        充值金额
      </div>
      <div className="choice-grid amounts" role="radiogroup" aria-labelledby="topup-amount">
        {(config?.amounts ?? []).map((a) => (
          <button
            key={a}
            type="button"
            role="radio"
            aria-checked={!typed.trim() && chosen === a}
            className={`choice${!typed.trim() && chosen === a ? " on" : ""}`}
            onClick={() => {
              setChosen(a);
              setTyped("");
            }}
          >
            {formatMoney(a)}
          </button>
        ))}
      </div>
      <label className="topup-other">
        <span>或输入其他金额</span>
        <input
          type="number"
          placeholder={`最低 ${formatMoney(min)}`}
          min={min}
          step="any"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </label>
      {error && <div className="field-error">{error}</div>}
      <div className="topup-label" id="topup-method">
        支付方式
      </div>
      <div className="choice-grid" role="radiogroup" aria-labelledby="topup-method">
        {online.map((m) => (
          <button
            key={m.type}
            type="button"
            role="radio"
            aria-checked={method === m.type}
            className={`choice${method === m.type ? " on" : ""}`}
            onClick={() => setMethod(m.type)}
          >
            {m.name}
          </button>
        ))}
      </div>
      {manual.length > 0 && (
        <p className="setting-desc">以下方式需联系管理员：{manual.map((m) => m.name).join("、")}</p>
      )}
      <div className="topup-total">
        <span>应付</span>
        <strong className="num">{formatMoney(amount)}</strong>
        <button
          type="button"
          className="btn primary push"
          disabled={!!error || !method || creating}
          onClick={() => void ctl.panels.account.startTopUp(amount, method)}
        >
          {creating ? "正在创建订单…" : "去支付"}
        </button>
      </div>
    </div>
  );
}

function Paying({
  order,
  payUrl,
  payLoads,
  checking,
}: {
  order: TopUpOrder;
  payUrl: string;
  payLoads: number;
  checking: boolean;
}) {
  const { ctl } = useApp();
  return (
    <div className="topup-paying">
      <div className="setting-title">请在下方完成支付</div>
      <div className="setting-desc mono">
        订单 {order.trade_no} · 待支付 {formatMoney(order.money > 0 ? order.money : order.amount)}
      </div>
      {payUrl && (
        <iframe
          key={payLoads}
          className="pay-frame"
          title="支付页"
          src={payUrl}
          referrerPolicy="no-referrer"
          sandbox="allow-scripts allow-forms allow-same-origin allow-popups allow-popups-to-escape-sandbox"
        />
      )}
      <div className="dialog-foot">
        <button type="button" className="btn" onClick={() => ctl.store.dispatch({ type: "topup/reload" })}>
          <RotateCw size={14} /> 重新载入支付页
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={checking}
          onClick={() => void ctl.panels.account.checkTopUp(true)}
        >
          我已完成支付
        </button>
      </div>
    </div>
  );
}

export function TopUpDialog() {
  const { ctl } = useApp();
  const t = useAppState((s) => s.panels.topUp);
  useTopUpPolling(t.order?.trade_no ?? "", t.polling);
  const close = () => ctl.panels.account.closeTopUp();
  return createPortal(
    <Modal label="充值" className="topup" onBackdrop={close} onEscape={close}>
      <div className="dialog-head">
        <h2>充值</h2>
        {t.config?.node && <span className="tag">{t.config.node}</span>}
        <button type="button" className="icon-btn push" title="关闭 (Esc)" aria-label="关闭 (Esc)" onClick={close}>
          <X size={16} />
        </button>
      </div>
      {t.paid && t.order ? (
        <div className="topup-paid" role="status">
          <CircleCheck size={40} className="ok" aria-hidden="true" />
          <div className="topup-paid-title">充值成功</div>
          <p>{formatMoney(t.order.amount)} 已到账，余额已更新。</p>
          <button type="button" className="btn primary" data-autofocus onClick={() => void ctl.panels.account.finishTopUp()}>
            完成
          </button>
        </div>
      ) : (
        <>
          <ErrorLine text={t.error} />
          {t.order ? (
            <Paying order={t.order} payUrl={t.payUrl} payLoads={t.payLoads} checking={t.checking} />
          ) : (
            <TopUpForm config={t.config} creating={t.creating} />
          )}
        </>
      )}
    </Modal>,
    document.body,
  );
}
