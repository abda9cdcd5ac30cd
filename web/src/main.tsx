import { detectBridge, sharedChannel, type Bridge } from "./api/bridge";
import { loadPage } from "./state/page-store";
import "./styles/theme.css";
import "./styles/app.css";
import "./styles/content.css";
import "./styles/settings.css";

// Marks of the start, read by the window's benchmark.
performance.mark("script");

async function pickBridge(): Promise<Bridge> {
  // The scripted stand-in backend exists only in development builds.
  if (__QUORRIN_MOCK__ && new URLSearchParams(location.search).has("mock")) {
    const { mockBridge } = await import("./dev/mock-bridge");
    return mockBridge(sharedChannel());
  }
  return detectBridge();
}

void pickBridge().then(async (bridge) => {
  if (bridge.kind === "window") document.documentElement.dataset.host = "gtk";
  // The records are asked for first: the backend reads them while the
  // view's chunk (React and the page's components) is fetched and parsed.
  const loading = loadPage(bridge.api);
  const { start } = await import("./view");
  await start(bridge, loading);
});
