import { describe, expect, it } from "vitest";
import { detectBridge, sharedChannel } from "../src/api/bridge";
import type { WireChunk } from "../src/api/generated";

// The desktop window's side of the contract: calls through the script
// message handler, events pushed as batches through window.__quorrinEvents.
describe("the window bridge", () => {
  const posted: { op: string; args: unknown[] }[] = [];
  window.webkit = {
    messageHandlers: {
      quorrin: {
        postMessage: async (m) => {
          posted.push(m);
          if (m.op === "SetPermission") return { error: '未知的权限预设 "x"' };
          if (m.op === "__ready") return { result: null };
          return { result: ["read"] };
        },
      },
    },
  };

  it("is chosen when the window's handler exists, and sends {op, args}", async () => {
    const bridge = detectBridge();
    expect(bridge.kind).toBe("window");
    await expect(bridge.api.Tools()).resolves.toEqual(["read"]);
    await expect(bridge.api.SetPermission("x")).rejects.toThrow('未知的权限预设 "x"');
    await bridge.api.AskStream("s1", "hi", [], [{ name: "a.txt", content: "x" }], [{ role: "user", content: "q" }]);
    expect(posted.slice(0, 3)).toEqual([
      { op: "Tools", args: [] },
      { op: "SetPermission", args: ["x"] },
      { op: "AskStream", args: ["s1", "hi", [], [{ name: "a.txt", content: "x" }], [{ role: "user", content: "q" }]] },
    ]);
    bridge.ready();
    expect(posted.at(-1)).toEqual({ op: "__ready", args: [] });
    expect(document.documentElement.dataset.ready).toBe("true");
  });

  it("receives event batches pushed before anyone listens, in order", () => {
    const chunk = (delta: string) => ({ event: "agent:stream", data: { id: "s1", delta, done: false, error: "" } });
    window.__quorrinEvents!([chunk("a"), chunk("b")]);
    window.__quorrinEvents!([chunk("c")]);
    const got: WireChunk[] = [];
    const stop = sharedChannel().subscribe((cs) => got.push(...cs));
    window.__quorrinEvents!([chunk("d")]);
    stop();
    expect(got.map((c) => c.delta)).toEqual(["a", "b", "c", "d"]);
  });
});
