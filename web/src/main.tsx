import { createRoot } from "react-dom/client";
import { detectBridge, sharedChannel, type Bridge } from "./api/bridge";
import { App } from "./ui/App";
import { boot } from "./app/boot";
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
  const ctl = await boot(bridge);
  performance.mark("records");
  createRoot(document.getElementById("root")!).render(<App ctl={ctl} bridge={bridge} />);
});
