// Run inside the window by the window test once the page is ready (the
// body of an async function; `arg` holds the test's values). Returns what
// it saw; the test judges it.
const call = (op, ...args) => window.webkit.messageHandlers.quorrin.postMessage({ op, args });
const probe = (op, ...args) => window.webkit.messageHandlers.quorrinProbe.postMessage({ op, args });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = {};

// Every batch the host delivers, kept beside the page's own handler.
const batches = [];
const pageHandler = window.__quorrinEvents;
window.__quorrinEvents = (batch) => {
  batches.push(batch);
  return pageHandler && pageHandler(batch);
};
const chunks = (id) => batches.flat().filter((e) => e.event === "agent:stream" && e.data.id === id).map((e) => e.data);
async function until(pred, ms = 10000) {
  for (let waited = 0; waited < ms && !pred(); waited += 20) await sleep(20);
  return pred();
}

out.permissions = (await call("Permissions")).result?.current?.id;
try {
  out.unknown = await call("NoSuchOperation");
} catch (e) {
  out.unknownRejected = String(e.message || e);
}
out.configured = (await call("ApplySettings", arg.baseURL, "test-key", "test-model", 0, 0)).result;

// A streamed turn: its chunks arrive through __quorrinEvents, in order,
// the final one before the call returns.
out.turn = (await call("AskStream", "w1", "hello", [], [], [])).result;
const turn = chunks("w1");
out.reply = turn.map((c) => c.delta).join("");
out.lastDone = turn.length > 0 && turn[turn.length - 1].done === true;
out.doneCount = turn.filter((c) => c.done).length;

// One event emitted by the host itself, from a thread of its own.
await probe("emit", 1);
out.probeEvents = (await until(() => chunks("__probe").length >= 1), chunks("__probe").length);

// A burst: delivered in order, several events to an evaluation.
const before = batches.length;
await probe("emit", 2000);
await until(() => chunks("__probe").length >= 2001);
const burst = chunks("__probe").slice(1);
out.burstInOrder = burst.length === 2000 && burst.every((c, i) => c.seq === i);
out.burstBatches = batches.slice(before).filter((b) => b.some((e) => e.data?.id === "__probe")).length;

// The page's policy: no eval.
try {
  eval("1");
  out.evalBlocked = false;
} catch {
  out.evalBlocked = true;
}

// Links leave for the desktop's browser; the page stays where it is.
window.open(arg.openURL, "_blank", "noopener,noreferrer");
location.href = arg.awayURL;
await sleep(300);
location.href = "file:///etc/hostname";
await sleep(300);
out.location = location.href;

// The MCP server of the stored preferences was connected in the background.
let servers = [];
for (let i = 0; i < 100; i++) {
  servers = (await call("MCPServers")).result;
  if (servers.length && servers.every((s) => s.state !== "connecting")) break;
  await sleep(100);
}
// A directory dialog left open when the window closes must not keep the
// program alive (the test checks that it ends).
call("PickWorkspace").catch(() => undefined);
await sleep(1000);

out.mcp = servers.map((s) => `${s.name}:${s.state}${s.error ? " " + s.error : ""}`);
return out;
