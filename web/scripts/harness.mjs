// Serves the harness build (the page with its scripted backend) on loopback
// and opens Debian's Chromium through playwright-core. Used by the
// screenshot and benchmark scripts; never downloads a browser.
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { mockPayPage } from "./mock-pay.mjs";

export const harnessDir = resolve(import.meta.dirname, "../../build/web-harness");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

export async function serve(dir = harnessDir) {
  if (!existsSync(join(dir, "index.html")))
    throw new Error(`no harness build in ${dir}: run \`npx vite build --mode harness\``);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (path === "/__mock-pay") {
      res.setHeader("Content-Type", "text/html; charset=utf-8");
      res.end(mockPayPage(req.url));
      return;
    }
    let file = join(dir, path === "/" ? "index.html" : path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    res.setHeader("Content-Type", types[extname(file)] ?? "application/octet-stream");
    res.setHeader(
      "Content-Security-Policy",
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'",
    );
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// Playwright gives every launch a fresh temporary profile of its own.
export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
