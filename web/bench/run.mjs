// Measures the page against its goals, with the scripted backend of the
// harness build in Debian's Chromium:
//   - a reply streamed as 5,000 chunks (~200 KB of Markdown with code
//     blocks): the longest main-thread task and the longest frame gap;
//   - opening a conversation of 500 messages with steps and diffs;
//   - the main-thread time of each key typed in the composer;
//   - the size of the production bundle, gzip-compressed.
// Run `npx vite build && npx vite build --mode harness` first (npm run bench does).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { launch, serve } from "../scripts/harness.mjs";

const web = resolve(import.meta.dirname, "..");
const vite = resolve(web, "node_modules/.bin/vite");
if (!process.argv.includes("--no-build")) {
  execFileSync(vite, ["build"], { cwd: web, stdio: "ignore" });
  execFileSync(vite, ["build", "--mode", "harness"], { cwd: web, stdio: "ignore" });
}

const results = {};
const only = process.argv.find((a) => a.startsWith("--only="))?.slice(7);
const gz = (f) => gzipSync(readFileSync(resolve(web, "dist", f)), { level: 9 }).length;
results.bundle = { appJsGzip: gz("assets/app.js"), appCssGzip: gz("assets/app.css"), indexGzip: gz("index.html") };

const server = await serve();
const browser = await launch();
// The page's main-thread tasks from a Chromium trace: wall time and the
// thread's own CPU time (on a shared machine the wall time also counts the
// time the thread waited for a core).
function mainThreadTasks(tracePath) {
  const events = JSON.parse(readFileSync(tracePath, "utf8")).traceEvents;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const tasks = events.filter((e) => e.name === "RunTask" && e.pid === main?.pid && e.tid === main?.tid && e.dur);
  const wall = tasks.map((t) => t.dur / 1000);
  const cpu = tasks.map((t) => (t.tdur ?? t.dur) / 1000);
  return {
    tasks: tasks.length,
    longestWallMs: Math.round(Math.max(0, ...wall)),
    longestCpuMs: Math.round(Math.max(0, ...cpu)),
    cpuOver50ms: cpu.filter((d) => d > 50).length,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;

async function page(query, viewport = { width: 1280, height: 820 }) {
  const ctx = await browser.newContext({ viewport });
  const p = await ctx.newPage();
  p.on("pageerror", (e) => console.error("page error:", e.message));
  // Long tasks and frame gaps are recorded from the first script on.
  await p.addInitScript(() => {
    const w = window;
    w.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: true });
    w.__gaps = { max: 0, on: false };
    let last = performance.now();
    const tick = (t) => {
      if (w.__gaps.on) w.__gaps.max = Math.max(w.__gaps.max, t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await p.goto(`${server.url}?${query}`);
  await p.waitForSelector("html[data-ready=true]");
  return { ctx, p };
}

try {
  // 1. Streaming (three runs: the machine is shared, so one run is noisy),
  //    then one reply that is a single code block of 1,500 lines.
  async function stream(chunks, kind) {
    const { ctx, p } = await page("mock&seed=2");
    await p.evaluate(
      ([n, k]) => {
        window.__long.length = 0;
        window.__gaps.on = true;
        window.__quorrinMock.benchStream(n, k);
      },
      [chunks, kind],
    );
    const tracePath = join(mkdtempSync(join(tmpdir(), "quorrin-trace-")), "trace.json");
    await p.getByRole("textbox", { name: "消息" }).fill("bench");
    await browser.startTracing(p, {
      path: tracePath,
      categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"],
    });
    const t0 = Date.now();
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => !document.querySelector(".stream-cursor"), null, { timeout: 120000 });
    const ms = Date.now() - t0;
    await browser.stopTracing();
    const trace = mainThreadTasks(tracePath);
    const r = await p.evaluate(() => ({
      long: window.__long.slice(),
      gap: window.__gaps.max,
      chars: [...document.querySelectorAll(".msg")].at(-1)?.querySelector(".markdown")?.textContent?.length ?? 0,
    }));
    await ctx.close();
    return {
      chunks,
      kind,
      renderedChars: r.chars,
      wallMs: ms,
      longTasksOver50ms: r.long.length,
      longestTaskMs: r.long.length ? Math.max(...r.long) : "<50",
      longestFrameGapMs: Math.round(r.gap),
      mainThread: trace,
    };
  }
  results.stream = [];
  for (let run = 0; run < (only && only !== "stream" ? 0 : 3); run++) results.stream.push(await stream(5000, "mixed"));
  if (!only || only === "stream" || only === "code") results.streamCodeBlock = await stream(1500, "code");

  // 2. Opening a conversation of 500 messages.
  if (!only || only === "open") {
    const { ctx, p } = await page("mock&seed=250");
    await p.getByRole("button", { name: "解释 Rust 的生命周期" }).click();
    await p.waitForTimeout(300);
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t = await p.evaluate(async () => {
        const rows = [...document.querySelectorAll(".conv-open")];
        const big = rows.find((b) => b.textContent?.includes("LRU"));
        const small = rows.find((b) => b.textContent?.includes("Rust"));
        small.click();
        await new Promise((r) => setTimeout(r, 50));
        const t0 = performance.now();
        big.click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      });
      times.push(t);
    }
    const messages = await p.evaluate(() => document.querySelector(".chat-title .muted")?.textContent);
    // Read from the top to the end: the messages far from view are not kept
    // as live elements.
    const live = await p.evaluate(async () => {
      const el = document.querySelector(".chat-scroll");
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const counts = { atEnd: document.querySelectorAll(".msg").length };
      for (let i = 0; i < 200 && el.scrollTop > 0; i++) {
        el.scrollTop = Math.max(0, el.scrollTop - el.clientHeight);
        await frame();
      }
      counts.atTop = document.querySelectorAll(".msg").length;
      counts.slots = document.querySelectorAll(".msg-slot").length;
      el.scrollTop = el.scrollHeight;
      await frame();
      await frame();
      counts.backAtEnd = document.querySelectorAll(".msg").length;
      counts.jsHeapMiB = performance.memory ? Math.round(performance.memory.usedJSHeapSize / 1048576) : null;
      return counts;
    });
    results.open500 = {
      header: messages,
      firstOpenMs: Math.round(times[0]),
      medianMs: Math.round(median(times)),
      maxMs: Math.round(Math.max(...times)),
      liveMessageElements: live,
    };

    // 3. Typing in the composer of that conversation.
    const keyTimes = await p.evaluate(async () => {
      const box = document.querySelector("textarea.input");
      const out = [];
      box.focus();
      const text = "typing latency probe, 中文输入也算 1234567890";
      for (const ch of text) {
        const t0 = performance.now();
        box.dispatchEvent(new KeyboardEvent("keydown", { key: ch, bubbles: true }));
        const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        setter.call(box, box.value + ch);
        box.dispatchEvent(new InputEvent("input", { bubbles: true, data: ch, inputType: "insertText" }));
        box.dispatchEvent(new KeyboardEvent("keyup", { key: ch, bubbles: true }));
        out.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      return out;
    });
    // The same with real key presses, timed by the browser (event → next paint).
    await p.evaluate(() => {
      window.__events = [];
      new PerformanceObserver((l) => {
        for (const e of l.getEntries())
          window.__events.push({ name: e.name, duration: e.duration, processing: e.processingEnd - e.processingStart });
      }).observe({ type: "event", buffered: false, durationThreshold: 16 });
    });
    await p.getByRole("textbox", { name: "消息" }).pressSequentially(" and some more keys", { delay: 30 });
    await p.waitForTimeout(300);
    const slow = await p.evaluate(() => window.__events);
    results.typing = {
      keys: keyTimes.length,
      medianMs: +median(keyTimes).toFixed(2),
      maxMs: +Math.max(...keyTimes).toFixed(2),
      realKeyEventsOver16ms: slow.length,
      worstRealKeyProcessingMs: slow.length ? +Math.max(...slow.map((e) => e.processing)).toFixed(2) : 0,
    };
    await ctx.close();
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(JSON.stringify(results, null, 2));
