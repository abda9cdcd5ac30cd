import { createRoot } from "react-dom/client";
import { detectBridge, sharedChannel, type Bridge } from "./api/bridge";
import "./styles/base.css";

function App() {
  return <div className="app">Mirelko</div>;
}

async function pickBridge(): Promise<Bridge> {
  // The scripted stand-in backend exists only in development builds.
  if (__QUORRIN_MOCK__ && new URLSearchParams(location.search).has("mock")) {
    const { mockBridge } = await import("./dev/mock-bridge");
    return mockBridge(sharedChannel());
  }
  return detectBridge();
}

void pickBridge().then((bridge) => {
  createRoot(document.getElementById("root")!).render(<App />);
  bridge.ready();
});
