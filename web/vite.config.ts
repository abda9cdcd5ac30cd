import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";
import { mockPayPage } from "./scripts/mock-pay.mjs";

const iconPath = resolve(import.meta.dirname, "public/appicon.png");

// The host embeds every file of the build: index.html, the entry script
// assets/app.js, the chunks it imports on demand (assets/*.js), the
// stylesheet assets/app.css, KaTeX's stylesheet and fonts (assets/katex.css,
// assets/KaTeX_*.woff2, fetched with the first formula) and appicon.png. The public folder is not copied
// wholesale: only the icon is emitted (the folder also keeps its source and
// a larger rendering).
function appIcon(): Plugin {
  return {
    name: "quorrin-app-icon",
    configureServer(server) {
      server.middlewares.use("/__mock-pay", (req, res) => {
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.end(mockPayPage(req.originalUrl ?? req.url ?? ""));
      });
      server.middlewares.use("/appicon.png", (_req, res) => {
        res.setHeader("Content-Type", "image/png");
        res.end(readFileSync(iconPath));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "appicon.png", source: readFileSync(iconPath) });
    },
  };
}

// KaTeX's stylesheet offers each font as woff2, woff and ttf; every engine
// the page runs in reads woff2, so only those are built (and embedded).
function katexFonts(): Plugin {
  return {
    name: "quorrin-katex-fonts",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex\.css(\?|$)/.test(id)) return null;
      return code.replace(/,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\("(?:woff|truetype)"\)/g, "");
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: "./",
  publicDir: false,
  plugins: [react(), appIcon(), katexFonts()],
  define: {
    // The scripted bridge of the dev harness exists only outside production.
    __QUORRIN_MOCK__: JSON.stringify(mode !== "production"),
  },
  build: {
    // The harness build carries the scripted backend for screenshots and
    // benchmarks; it goes beside the C++ build, never into dist.
    outDir: mode === "harness" ? resolve(import.meta.dirname, "../build/web-harness") : "dist",
    chunkSizeWarningLimit: 1024,
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    target: "es2022",
    reportCompressedSize: true,
    rollupOptions: {
      input: resolve(import.meta.dirname, "index.html"),
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (info) => {
          const names = info.names ?? [];
          if (names.includes("katex.css")) return "assets/katex.css";
          return names.some((n) => n.endsWith(".css")) ? "assets/app.css" : "assets/[name][extname]";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
}));
