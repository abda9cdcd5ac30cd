// Where the main thread spends its time while a 5,000-chunk reply streams:
// a V8 sampling profile of the run, self time per function, and the
// longest tasks split by what they did. Run after `npm run harness`.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, serve } from "../scripts/harness.mjs";

// BENCH_KIND=code streams one code block of 1,500 lines instead.
const streamArgs = process.env.BENCH_KIND === "code" ? [1500, "code"] : [5000];
const server = await serve(process.env.HARNESS_DIR);
const browser = await launch();
try {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const p = await ctx.newPage();
  await p.goto(`${server.url}?mock&seed=2`);
  await p.waitForSelector("html[data-ready=true]");
  const cdp = await ctx.newCDPSession(p);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await p.evaluate((a) => window.__quorrinMock.benchStream(...a), streamArgs);
  await p.getByRole("textbox", { name: "消息" }).fill("bench");
  await cdp.send("Profiler.start");
  await p.keyboard.press("Enter");
  await p.waitForFunction(() => !document.querySelector(".stream-cursor"), null, { timeout: 120000 });
  const { profile } = await cdp.send("Profiler.stop");
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const f = n.callFrame;
    const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`total sampled ms: ${total.toFixed(0)}`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(v.toFixed(1).padStart(8), k);
  await ctx.close();

  // The longest tasks of a traced run, by the kind of work inside them.
  const ctx2 = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const q = await ctx2.newPage();
  await q.goto(`${server.url}?mock&seed=2`);
  await q.waitForSelector("html[data-ready=true]");
  await q.evaluate((a) => window.__quorrinMock.benchStream(...a), streamArgs);
  await q.getByRole("textbox", { name: "消息" }).fill("bench");
  const tracePath = join(mkdtempSync(join(tmpdir(), "quorrin-trace-")), "trace.json");
  await browser.startTracing(q, {
    path: tracePath,
    categories: [
      "devtools.timeline",
      "disabled-by-default-devtools.timeline",
      "disabled-by-default-devtools.timeline.stack",
    ],
  });
  await q.keyboard.press("Enter");
  await q.waitForFunction(() => !document.querySelector(".stream-cursor"), null, { timeout: 120000 });
  await browser.stopTracing();
  await ctx2.close();
  const events = JSON.parse(readFileSync(tracePath, "utf8")).traceEvents;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const tasks = mine.filter((e) => e.name === "RunTask").sort((a, b) => (b.tdur ?? 0) - (a.tdur ?? 0));
  const kinds = [
    "FunctionCall",
    "TimerFire",
    "FireAnimationFrame",
    "UpdateLayoutTree",
    "Layout",
    "Paint",
    "PrePaint",
    "Layerize",
    "HitTest",
    "ParseHTML",
    "MajorGC",
    "MinorGC",
    "V8.GC_SCAVENGER",
    "EventDispatch",
    "ScheduleStyleRecalculation",
    "IntersectionObserverController::computeIntersections",
    "ResizeObserverController::DeliverObservations",
    "UpdateLayer",
    "Commit",
  ];
  for (const t of tasks.slice(0, 8)) {
    const inside = mine.filter((e) => e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur);
    const sum = {};
    for (const e of inside) if (kinds.includes(e.name)) sum[e.name] = (sum[e.name] ?? 0) + (e.tdur ?? e.dur) / 1000;
    const what = inside
      .filter((e) => ["EventDispatch", "TimerFire", "FireAnimationFrame", "FunctionCall"].includes(e.name))
      .slice(0, 2)
      .map((e) => `${e.name}(${e.args?.data?.type ?? e.args?.data?.functionName ?? ""})`)
      .join(" > ");
    const at = ((t.ts - tasks.reduce((m, x) => Math.min(m, x.ts), Infinity)) / 1000).toFixed(0);
    const layouts = inside
      .filter((e) => e.name === "Layout")
      .map(
        (e) =>
          `${e.args?.beginData?.dirtyObjects}/${e.args?.beginData?.totalObjects}${e.args?.beginData?.partialLayout ? "p" : ""}`,
      );
    for (const e of inside.filter(
      (e) => (e.name === "Layout" || e.name === "UpdateLayoutTree") && e.args?.beginData?.stackTrace,
    ))
      console.log(
        `  forced ${e.name} ${((e.tdur ?? e.dur) / 1000).toFixed(1)} ms by`,
        e.args.beginData.stackTrace
          .slice(0, 3)
          .map((f) => `${f.functionName}:${f.lineNumber}`)
          .join(" < "),
      );
    const styles = inside.filter((e) => e.name === "UpdateLayoutTree").map((e) => e.args?.elementCount);
    console.log(`  layout dirty/total: ${layouts.join(" ")}; style elements: ${styles.join(" ")}`);
    console.log(
      `task at ${at} ms, cpu ${(t.tdur / 1000).toFixed(1)} ms wall ${(t.dur / 1000).toFixed(1)} [${what}]:`,
      Object.entries(sum)
        .sort((a, b) => b[1] - a[1])
        .map(([k, v]) => `${k}=${v.toFixed(1)}`)
        .join(" "),
    );
  }
} finally {
  await browser.close();
  await server.close();
}
