// The built-in placeholder page: the bridge to either host and a minimal
// shell (brand, connection status, one prompt, the streamed reply).
const handler = window.webkit?.messageHandlers?.quorrin;
const kind = handler ? "window" : "browser";
const buffered = [];
let listener = null;

// Defined before anything else so that no early event is lost.
window.__quorrinEvents = (batch) => {
  for (const e of batch) {
    if (listener) listener(e.event, e.data);
    else buffered.push(e);
  }
};

async function call(op, ...args) {
  if (handler) {
    const reply = await handler.postMessage({ op, args });
    if (reply && "error" in reply) throw new Error(reply.error);
    return reply ? reply.result : null;
  }
  const res = await fetch("/api/call/" + op, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  if (!res.ok) throw new Error(await res.text());
  const body = await res.json();
  if ("error" in body) throw new Error(body.error);
  return body.result;
}

function subscribe(fn) {
  listener = fn;
  for (const e of buffered.splice(0)) fn(e.event, e.data);
  if (!handler) {
    const es = new EventSource("/api/events");
    es.addEventListener("agent:stream", (m) => fn("agent:stream", JSON.parse(m.data)));
    return new Promise((resolve) => es.addEventListener("open", resolve, { once: true }));
  }
  return Promise.resolve();
}

const $ = (id) => document.getElementById(id);
let current = null;

function onChunk(name, chunk) {
  if (name !== "agent:stream" || !chunk || chunk.id !== current) return;
  const out = $("reply");
  if (chunk.delta) out.append(chunk.delta);
  if (chunk.error) {
    const e = document.createElement("div");
    e.className = "error";
    e.textContent = chunk.error;
    out.append(e);
  }
}

async function applyStoredSettings() {
  let s = null;
  try {
    s = JSON.parse(localStorage.getItem("mirelko.settings.v1") || "null");
  } catch {
    s = null;
  }
  if (!s || !s.baseURL || !s.apiKey) return "未配置";
  return call("ApplySettings", s.baseURL, s.apiKey, s.model || "gpt-4o-mini", s.contextTokens || 0, s.maxOutputTokens || 0);
}

async function start() {
  await subscribe(onChunk);
  let status = "";
  try {
    const perms = await call("Permissions");
    const tools = await call("Tools");
    status = `${kind} · ${perms.current?.id || ""} · ${tools.length} tools`;
    status += " · " + (await applyStoredSettings());
  } catch (e) {
    status = String(e.message || e);
  }
  $("status").textContent = status;
  $("composer").addEventListener("submit", (ev) => {
    ev.preventDefault();
    send();
  });
  $("prompt").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && !ev.shiftKey) {
      ev.preventDefault();
      send();
    }
  });
  document.documentElement.dataset.ready = "true";
  if (handler) handler.postMessage({ op: "__ready", args: [] });
}

async function send() {
  const text = $("prompt").value.trim();
  if (!text) return;
  $("prompt").value = "";
  current = crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random();
  $("reply").textContent = "";
  try {
    const r = await call("AskStream", current, text, [], [], []);
    if (r && r.startsWith("error:")) onChunk("agent:stream", { id: current, error: r });
  } catch (e) {
    onChunk("agent:stream", { id: current, error: String(e.message || e) });
  }
}

window.quorrinBridge = { kind, call, subscribe };
start();
