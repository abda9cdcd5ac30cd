// The end-to-end harness: the standalone fake chat server, `quorrin serve`
// in a home of its own, and Debian's Chromium (through playwright-core,
// never a downloaded browser) on the page with the server's token.
//
//   import { startSession } from "./harness.mjs";
//   const s = await startSession({ replies: [{ text: "Hello", pieces: 3 }] });
//   await s.page.getByRole("textbox", { name: "消息" }).fill("hi");
//   ...
//   await s.screenshot("e2e-chat");   // build/e2e-chat.png
//   await s.close();                   // browser, server and fake, and the home
//
// The fake's replies: see tests/support/fake_chat_server_main.cpp
// (`s.fake.queue([...])` adds more while the test runs; `s.fake.requests()`
// lists what the backend sent).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir, userInfo } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export const repo = resolve(import.meta.dirname, "../..");
export const buildDir = resolve(process.env.QUORRIN_BINARY_DIR || join(repo, "build"));
// The build whose fakes the tests start: a Windows build has none of its
// own and borrows the Linux build's (QUORRIN_FAKE_BINARY_DIR).
const fakeDir = resolve(process.env.QUORRIN_FAKE_BINARY_DIR || buildDir);
// A Windows build's program runs under Wine (QUORRIN_UNDER_WINE=1).
export const underWine = process.env.QUORRIN_UNDER_WINE === "1";

// The program and arguments that run `quorrin <args>` of the build.
export function quorrinCommand(args) {
  return underWine ? ["wine", [join(buildDir, "quorrin.exe"), ...args]] : [join(buildDir, "quorrin"), args];
}

// playwright-core is installed with the tests' other npm packages.
const { chromium } = createRequire(join(repo, "tests/npm/package.json"))("playwright-core");

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts a program and resolves with it and its first line of output.
function startWithFirstLine(program, args, options, what) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(program, args, { ...options, stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => {
      stderr += d;
      if (process.env.QUORRIN_E2E_VERBOSE) process.stderr.write(`[${what}] ${d}`);
    });
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${what} printed nothing within 30 s: ${stderr}`));
    }, 30000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolvePromise({ child, line: line.trim() });
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early (${code ?? signal}): ${stderr}`));
    });
    child.once("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

// Ends a child with SIGTERM (SIGKILL after `graceMs`); resolves with its
// exit code (null after a signal).
export function stopChild(child, graceMs = 15000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolvePromise) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolvePromise(code);
    });
    child.kill("SIGTERM");
  });
}

// The standalone fake chat server.
export async function startFakeChat({ replies = [], models = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quorrin-e2e-fake-"));
  const script = join(dir, "script.json");
  writeFileSync(script, JSON.stringify({ replies, models }));
  const { child, line } = await startWithFirstLine(
    join(fakeDir, "tests/support/fake_chat_server"),
    ["--script", script, "--exit-on-eof"],
    {},
    "fake chat server",
  );
  const origin = new URL(line).origin;
  const control = async (path, body) => {
    const res = await fetch(origin + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return res.json();
  };
  return {
    baseURL: line,
    queue: (more) => control("/__control/replies", more),
    reset: () => control("/__control/reset", {}),
    requests: () => control("/__control/requests"),
    async stop() {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Wine gives every program of a prefix the same configuration folder,
// whatever the environment says: a Windows test starts from an empty one
// (such tests run one at a time).
function clearWineConfig() {
  if (!underWine || !process.env.WINEPREFIX) return;
  const appData = join(process.env.WINEPREFIX, "drive_c/users", userInfo().username, "AppData/Roaming");
  rmSync(join(appData, "MirelkoVovazide"), { recursive: true, force: true });
}

// `quorrin serve` with a home, configuration and workspace of its own.
// `prefs` (optional) is written as prefs.json first. `home` (optional) is
// the home of an earlier run to start again in (a restart).
export async function startServe({ prefs, env = {}, home: reuse } = {}) {
  const home = reuse ?? mkdtempSync(join(tmpdir(), "quorrin-e2e-home-"));
  const workspace = join(home, "ws");
  mkdirSync(join(home, "config/MirelkoVovazide"), { recursive: true });
  mkdirSync(workspace, { recursive: true });
  if (prefs) writeFileSync(join(home, "config/MirelkoVovazide/prefs.json"), JSON.stringify(prefs, null, 2));
  if (!reuse) clearWineConfig();
  const [program, args] = quorrinCommand(["serve", "--port", "0"]);
  const { child, line } = await startWithFirstLine(
    program,
    args,
    {
      cwd: workspace,
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
        DISPLAY: "",
        WAYLAND_DISPLAY: "",
        ...env,
      },
    },
    "quorrin serve",
  );
  const url = new URL(line);
  return {
    url: line,
    origin: url.origin,
    token: url.searchParams.get("token"),
    home,
    workspace,
    child,
    // Resolves with the exit code of a clean stop (0); `keepHome` leaves
    // the home for a restart.
    async stop({ keepHome = false } = {}) {
      const code = await stopChild(child);
      if (!keepHome) rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

// Chromium with a fresh profile on `url`; `settings` (optional) is stored
// as the page's connection settings before the page starts.
export async function openPage(url, { settings, viewport = { width: 1280, height: 820 } } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "quorrin-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
    headless: true,
    viewport,
  });
  if (settings) {
    await context.addInitScript((s) => {
      if (!localStorage.getItem("mirelko.settings.v1")) localStorage.setItem("mirelko.settings.v1", JSON.stringify(s));
    }, settings);
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", null, { timeout: 30000 });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// All three together, the page configured for the fake server.
export async function startSession({ replies = [], models = [], prefs, env, viewport, model = "test-model" } = {}) {
  const fake = await startFakeChat({ replies, models });
  let serve;
  let browser;
  try {
    serve = await startServe({ prefs, env });
    browser = await openPage(serve.url, {
      viewport,
      settings: { baseURL: fake.baseURL, apiKey: "test-key", model, stream: true, theme: "dark" },
    });
  } catch (e) {
    await serve?.stop();
    await fake.stop();
    throw e;
  }
  return {
    fake,
    serve,
    page: browser.page,
    context: browser.context,
    pageErrors: browser.errors,
    // Saves build/<name>.png.
    async screenshot(name) {
      const path = join(buildDir, `${name}.png`);
      await browser.page.screenshot({ path });
      return path;
    },
    // Closes everything; resolves with the server's exit code.
    async close() {
      await browser.close();
      const code = await serve.stop();
      await fake.stop();
      return code;
    },
  };
}
