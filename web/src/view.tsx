// The page's view and its store: a chunk of its own, fetched and parsed
// while the backend answers the page's first call (see main.tsx).
import { createRoot } from "react-dom/client";
import type { Bridge } from "./api/bridge";
import type { LoadedPage } from "./state/page-store";
import { App } from "./ui/App";
import { boot } from "./app/boot";

export async function start(bridge: Bridge, loading: Promise<LoadedPage>): Promise<void> {
  const ctl = await boot(bridge, loading);
  performance.mark("records");
  createRoot(document.getElementById("root")!).render(<App ctl={ctl} bridge={bridge} />);
}
