// The scripted backend's stand-in for a payment gateway's page, served
// by the harness and the dev server at /__mock-pay.
export function mockPayPage(url) {
  const q = new URL(url, "http://x").searchParams;
  const esc = (v) => String(v ?? "").replace(/[^\w.-]/g, "");
  return `<!doctype html><meta charset="utf-8"><title>模拟支付</title>
<body style="margin:0;font:14px system-ui,sans-serif;background:#f6f7f9;color:#1b1b22;display:grid;place-items:center;height:100vh">
<div style="text-align:center"><div style="font-size:13px;color:#777">模拟收银台 · 订单 ${esc(q.get("trade_no"))}</div>
<div style="font-size:34px;font-weight:700;margin:10px 0">¥${esc(q.get("money"))}</div>
<div style="width:132px;height:132px;margin:0 auto;background:repeating-conic-gradient(#1b1b22 0 25%,#fff 0 50%) 0 0/22px 22px;border:8px solid #fff;box-shadow:0 1px 4px rgba(0,0,0,.15)"></div>
<div style="margin-top:12px;color:#777">扫码完成支付（演示页面，无需操作）</div></div></body>`;
}
