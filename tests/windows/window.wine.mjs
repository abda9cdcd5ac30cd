// The desktop window on Windows, under Wine, with a stand-in for Microsoft
// Edge (edge_stand_in.exe, named by QUORRIN_EDGE): the command line Edge
// gets, and the program's lifetime following the page's event stream and
// the Edge process it started.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, quorrinCommand } from "../e2e/harness.mjs";

const windowsPath = (p) => "Z:" + p.replaceAll("/", "\\");

async function until(what, check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await sleep(100);
  }
}

// The program with no arguments, Edge's stand-in logging to `log`.
function startWindow(log) {
  const [program, args] = quorrinCommand([]);
  const child = spawn(program, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      QUORRIN_EDGE: windowsPath(join(buildDir, "tests/windows/edge_stand_in.exe")),
      QUORRIN_EDGE_LOG: windowsPath(log),
    },
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  return { child, exited, stderr: () => stderr, running: () => child.exitCode === null && child.signalCode === null };
}

// What the page does first: trade the token for its cookie, open the event
// stream and read its first message.
async function openPageStream(url) {
  const first = await fetch(url, { redirect: "manual" });
  assert.equal(first.status, 303);
  const cookie = first.headers.get("set-cookie").split(";")[0];
  const aborter = new AbortController();
  const res = await fetch(new URL("/api/events", url), { headers: { cookie }, signal: aborter.signal });
  assert.equal(res.status, 200);
  const reader = res.body.getReader();
  await reader.read();
  return () => {
    aborter.abort();
    reader.cancel().catch(() => {});
  };
}

// A window run for test `t`, its stand-in's log in a folder of its own;
// everything ends with the test.
function windowRun(t) {
  const dir = mkdtempSync(join(tmpdir(), "quorrin-wine-edge-"));
  const log = join(dir, "edge.txt");
  const w = startWindow(log);
  t.after(async () => {
    writeFileSync(log + ".quit", "");
    if (w.running()) w.child.kill("SIGKILL");
    await w.exited;
    rmSync(dir, { recursive: true, force: true });
  });
  return { w, log };
}

async function launched(log) {
  await until("the stand-in for Edge started", () => existsSync(log), 60000);
  return readFileSync(log, "utf8");
}

test("Edge gets an application window of the page with a profile of its own", async (t) => {
  const { w, log } = windowRun(t);
  const line = await launched(log);
  const url = line.match(/ --app=(http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)(?= )/)?.[1];
  assert.ok(url, line);
  assert.match(line, / --user-data-dir=[A-Za-z]:\\[^ ]*\\MirelkoVovazide\\webview /);
  assert.match(line, / --window-size=1280,820$/);
  // The address works: the page's stream opens with its token.
  const close = await openPageStream(url);
  close();

  // The window closes: Edge ends, the stream is gone, so the program ends.
  writeFileSync(log + ".quit", "");
  assert.equal(await Promise.race([w.exited, sleep(20000, "still running")]), 0, w.stderr());
});

test("while Edge runs on, the program ends a moment after the page's stream left", async (t) => {
  const { w, log } = windowRun(t);
  const url = (await launched(log)).match(/ --app=(\S+)/)[1];
  const close = await openPageStream(url);
  // The page open: the program stays.
  await sleep(2000);
  assert.ok(w.running(), w.stderr());
  // A reload: the stream goes and comes back within the grace.
  close();
  await sleep(500);
  const closeAgain = await openPageStream(url);
  await sleep(4000);
  assert.ok(w.running(), "a reload ended the program: " + w.stderr());
  // Gone for good: the program ends although Edge still runs (it may have
  // handed the window to a browser already running).
  closeAgain();
  assert.equal(await Promise.race([w.exited, sleep(20000, "still running")]), 0, w.stderr());
});
