// Run inside the window by bench/window.sh (the body of an async function;
// `arg`: {quick, events, sparse, turns}). Measures the window's first
// paint, its memory, the events it carries per second, the latency from
// Emit to the page's handler, memory after a conversation of 2 × turns
// messages typed into the page (and how many of them are live elements),
// and the time to switch back to that conversation from another.
const probe = async (op, ...args) => (await window.webkit.messageHandlers.quorrinProbe.postMessage({ op, args })).result;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();
async function until(pred, ms) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error("timed out");
    await sleep(5);
  }
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? Math.round(s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))] * 100) / 100 : null;
};

const out = {};
const fcp = performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint");
const started = await probe("startedEpochMs");
out.firstPaintMs = fcp ? Math.round(performance.timeOrigin + fcp.startTime - started) : null;
out.readyMs = Math.round(await probe("readyMs"));
// Where the first paint's time goes, each step in ms from the program's
// start: the page's request and its parse, the page's own marks (its script
// run, its records loaded, its first render committed, effects run) and the
// paint.
{
  const at = (t) => (t == null ? null : Math.round(performance.timeOrigin + t - started));
  const nav = performance.getEntriesByType("navigation")[0];
  out.phases = {
    navigation: at(0),
    domInteractive: nav ? at(nav.domInteractive) : null,
    ...Object.fromEntries(performance.getEntriesByType("mark").map((m) => [m.name, at(m.startTime)])),
    firstPaint: out.firstPaintMs,
    ready: out.readyMs,
  };
}
await sleep(500);
const pssStart = await probe("pss");
out.pssAfterStartMiB = Math.round(pssStart.totalKiB / 1024);
out.pssAfterStartKiB = { program: pssStart.selfKiB, ...pssStart.children };
if (arg.quick) return out;

// A conversation typed into the page, each reply awaited.
const box = document.querySelector("textarea");
const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
let t0 = now();
for (let i = 1; i <= arg.turns; i++) {
  setValue.call(box, `Question number ${i}: what does this code do?`);
  box.dispatchEvent(new Event("input", { bubbles: true }));
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
  const marker = `Answer ${i} ends here.`;
  await until(() => document.body.innerText.includes(marker), 30000);
  await until(() => !document.querySelector('[aria-label="停止生成"]'), 30000);
}
out.conversationSeconds = Math.round((now() - t0) / 100) / 10;
out.messages = document.querySelector(".chat-title .muted")?.textContent;
out.liveMessageElements = document.querySelectorAll(".msg").length;
await sleep(1000);
const pss = await probe("pss");
out.pssAfterConversationMiB = Math.round(pss.totalKiB / 1024);
out.pssAfterConversationKiB = { program: pss.selfKiB, ...pss.children };
out.pssRatio = Math.round((pss.totalKiB / pssStart.totalKiB) * 100) / 100;
// The CPU time the conversation took, per process (what a slower script
// engine or a heavier page costs, whatever the machine's load).
out.conversationCpuMs = Object.fromEntries(
  Object.entries(pss.cpuMs).map(([k, v]) => [k.split(" ")[0], v - (pssStart.cpuMs[k] ?? 0)]),
);

// Switching: to a new, empty conversation, then back to the long one,
// timed from the click to the frame after its last answer is drawn.
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const switches = [];
for (let i = 0; i < 5; i++) {
  document.querySelector(".new-conv")?.click();
  await until(() => !document.body.innerText.includes(`Answer ${arg.turns} ends here.`), 5000);
  await sleep(200);
  // The long conversation is the row that is not open.
  const long = [...document.querySelectorAll(".conv-open")].find((b) => !b.closest(".conv-row.active"));
  const t = now();
  long.click();
  await until(() => document.body.innerText.includes(`Answer ${arg.turns} ends here.`), 10000);
  await frame();
  switches.push(now() - t);
}
out.switchBackMs = { median: pct(switches, 50), max: pct(switches, 100) };

// Events: counted and timed in a wrapper around the page's own handler.
let count = 0;
const latencies = [];
const pageHandler = window.__quorrinEvents;
window.__quorrinEvents = (batch) => {
  const t = now();
  for (const e of batch) {
    if (e.data && e.data.id === "__probe") {
      count++;
      latencies.push(t - e.data.t);
    }
  }
  return pageHandler && pageHandler(batch);
};
t0 = now();
await probe("emit", arg.events);
await until(() => count >= arg.events, 60000);
out.eventsPerSecond = Math.round(arg.events / ((now() - t0) / 1000));
out.burstLatencyMs = { p50: pct(latencies, 50), p99: pct(latencies, 99) };
// One event at a time, as a slow stream sends them.
count = 0;
latencies.length = 0;
for (let i = 0; i < arg.sparse; i++) {
  await probe("emit", 1);
  await until(() => count >= i + 1, 10000);
  await sleep(20);
}
out.emitToHandlerMs = { p50: pct(latencies, 50), p99: pct(latencies, 99) };
window.__quorrinEvents = pageHandler;

return out;
