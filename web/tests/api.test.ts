// @vitest-environment node
import { createServer, type Server } from "node:http";
import { readFileSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { descriptionPath, generate, generatedPath } from "../scripts/gen-api.mjs";
import { browserBridge, httpTransport, settle } from "../src/api/bridge";
import { ChunkChannel, chunksOfBatch, EventCursor } from "../src/api/events";
import { outcomeOf } from "../src/api/outcome";
import { chunksOf, makeApi, operationNames, type WireChunk } from "../src/api/generated";

describe("the generated client", () => {
  it("matches the operation description (run `npm run gen` when this fails)", () => {
    const fresh = generate(JSON.parse(readFileSync(descriptionPath, "utf8")));
    expect(readFileSync(generatedPath, "utf8")).toBe(fresh);
  });

  it("refuses a description with a type it does not know", () => {
    const bad = {
      operations: [{ name: "X", params: [{ name: "a", type: "Mystery" }], result: "void", withError: true }],
      records: [{ name: "StreamChunk", fields: [{ name: "id", type: "string" }] }],
      chunkKinds: [],
    };
    expect(() => generate(bad)).toThrow(/X\(a\): unknown type "Mystery"/);
    const badKind = { operations: [], records: bad.records, chunkKinds: [{ kind: "odd", fields: ["nope"] }] };
    expect(() => generate(badKind)).toThrow(/StreamChunk has no field "nope"/);
  });

  const wire = (fields: Partial<WireChunk>): WireChunk => ({ id: "s1", delta: "", done: false, error: "", ...fields });
  const usage = { promptTokens: 1, completionTokens: 1, totalTokens: 2, cachedTokens: 0 };
  it.each<[string, Partial<WireChunk>, string[]]>([
    ["the base fields alone", {}, []],
    ["a delta", { delta: "x" }, ["delta"]],
    ["an empty reasoning", { reasoning: "" }, []],
    ["two kinds in one chunk, in the table's order", { usage, delta: "x" }, ["delta", "usage"]],
    ["the end of a turn", { done: true }, ["done"]],
    ["a failed turn", { done: true, error: "boom" }, ["done"]],
    ["the end with the turn's changes", { done: true, changes: [] }, ["done"]],
  ])("reads the kinds of %s", (_, fields, kinds) => {
    const got = chunksOf(wire(fields));
    expect(got.map((c) => c.kind)).toEqual(kinds);
    for (const c of got) expect(c.id).toBe("s1");
  });

  it("hands each kind its fields and no other", () => {
    expect(chunksOf(wire({ done: true, error: "boom", delta: "d" }))).toEqual([
      { kind: "delta", id: "s1", delta: "d" },
      { kind: "done", id: "s1", done: true, error: "boom" },
    ]);
  });

  it("names every operation of the table once", () => {
    expect(new Set(operationNames).size).toBe(operationNames.length);
  });
});

describe("string results", () => {
  it.each([
    ["", { kind: "ok", text: "" }],
    ["configured: model=m", { kind: "ok", text: "configured: model=m" }],
    ["canceled", { kind: "canceled" }],
    ["canceled by the user", { kind: "ok", text: "canceled by the user" }],
    ["error:  upstream 502", { kind: "error", message: "upstream 502" }],
    ["error: not configured yet", { kind: "error", message: "not configured yet" }],
    ["an error: in the middle", { kind: "ok", text: "an error: in the middle" }],
  ])("%j reads as %j", (text, outcome) => expect(outcomeOf(text)).toEqual(outcome));
});

describe("host replies", () => {
  it.each([
    [{ result: 3 }, 3],
    [{ result: null }, null],
  ])("%j resolves", (reply, value) => expect(settle("Op", reply)).toBe(value));

  it.each([
    [{ error: '未知的权限预设 "x"' }, '未知的权限预设 "x"'],
    [null, "Op: 后端返回了无法识别的结果"],
  ])("%j rejects with %s", (reply, text) => expect(() => settle("Op", reply)).toThrow(text));
});

describe("HTTP calls", () => {
  let server: Server;
  let base = "";
  const seen: { url: string; body: string; type: string }[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        seen.push({ url: req.url ?? "", body, type: String(req.headers["content-type"]) });
        const op = (req.url ?? "").replace("/api/call/", "");
        res.setHeader("Content-Type", "application/json");
        if (op === "SetPermission") return res.end(JSON.stringify({ error: '未知的权限预设 "nope"' }));
        if (op === "Tools") return res.end(JSON.stringify({ result: ["read", "write"] }));
        if (op === "StopStream") return res.end("not json");
        res.statusCode = 404;
        res.end("unknown operation");
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  it("posts the positional arguments and reads the result or the rejection", async () => {
    const api = makeApi(httpTransport(base));
    await expect(api.Tools()).resolves.toEqual(["read", "write"]);
    await expect(api.SetPermission("nope")).rejects.toThrow('未知的权限预设 "nope"');
    expect(seen[1]).toEqual({ url: "/api/call/SetPermission", body: '["nope"]', type: "application/json" });
  });

  it("waits for the event stream to open before the first call, so no chunk of a turn is missed", async () => {
    class FakeSource extends EventTarget {
      static readonly CLOSED = 2;
      static last: FakeSource;
      readyState = 0;
      constructor(readonly url: string) {
        super();
        FakeSource.last = this;
      }
    }
    vi.stubGlobal("EventSource", FakeSource);
    try {
      const bridge = browserBridge(new ChunkChannel(), base);
      expect(FakeSource.last.url).toBe(`${base}/api/events`);
      const before = seen.length;
      const call = bridge.api.Tools();
      await new Promise((r) => setTimeout(r, 50));
      expect(seen.length).toBe(before);
      // A failed attempt the browser will retry releases nothing.
      FakeSource.last.dispatchEvent(new Event("error"));
      await new Promise((r) => setTimeout(r, 50));
      expect(seen.length).toBe(before);
      FakeSource.last.dispatchEvent(new Event("open"));
      await new Promise((r) => setTimeout(r, 50));
      expect(seen.length).toBe(before);
      // The stream's first message says where it starts.
      FakeSource.last.dispatchEvent(new MessageEvent("hello", { data: "{}", lastEventId: "r1-0" }));
      await expect(call).resolves.toEqual(["read", "write"]);
      expect(seen.length).toBe(before + 1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("reports a refused or unreadable answer as a failed call", async () => {
    const api = makeApi(httpTransport(base));
    await expect(api.StopStream()).rejects.toThrow("StopStream: 后端返回了无法解析的内容");
    await expect(api.Skills()).rejects.toThrow("unknown operation");
  });
});

describe("the event cursor", () => {
  const settled = async (p: Promise<void>) => {
    let done = false;
    void p.then(() => (done = true));
    await new Promise((r) => setTimeout(r, 0));
    return done;
  };

  it("holds a result until the stream has delivered the event its reply named", async () => {
    const c = new EventCursor();
    expect(await settled(c.reached("r1-4"))).toBe(true); // the first reply only sets the mark
    expect(await settled(c.reached("r1-4"))).toBe(true); // nothing emitted since
    expect(await settled(c.reached(null))).toBe(true); // a reply from before any event
    const waiting = c.reached("r1-6");
    c.saw("r1-5");
    expect(await settled(waiting)).toBe(false);
    c.saw("r1-6");
    expect(await settled(waiting)).toBe(true);
    expect(await settled(c.reached("r1-6"))).toBe(true);
  });

  it("holds the first reply of a turn once the stream has said where it starts", async () => {
    const c = new EventCursor();
    c.saw("r1-0"); // the stream connected before anything was emitted
    const turn = c.reached("r1-2"); // the turn's reply names its last chunk
    expect(await settled(turn)).toBe(false);
    c.saw("r1-1");
    expect(await settled(turn)).toBe(false);
    c.saw("r1-2");
    expect(await settled(turn)).toBe(true);
  });

  it("lets go when the server restarted or the stream is gone for good", async () => {
    const c = new EventCursor();
    await c.reached("r1-1");
    const before = c.reached("r1-9");
    c.saw("r2-1"); // a new run: r1's numbers mean nothing any more
    expect(await settled(before)).toBe(true);
    expect(await settled(c.reached("r2-1"))).toBe(true);
    const gone = c.reached("r2-5");
    expect(await settled(gone)).toBe(false);
    c.close();
    expect(await settled(gone)).toBe(true);
    expect(await settled(c.reached("r2-7"))).toBe(true);
  });

  it.each(["", "7", "-7", "r1-", "r1-x", "r1-1.5"])("ignores the malformed id %j", async (id) => {
    const c = new EventCursor();
    await c.reached("r1-1");
    c.saw(id);
    expect(await settled(c.reached(id))).toBe(true);
  });
});

describe("the event channel", () => {
  it("holds chunks until the first listener, then delivers in order", () => {
    const ch = new ChunkChannel();
    ch.push(chunksOfBatch([{ event: "agent:stream", data: { id: "a", delta: "1" } }]));
    ch.push(chunksOfBatch([{ event: "agent:stream", data: { id: "a", delta: "2" } }]));
    const got: string[] = [];
    ch.subscribe((cs) => cs.forEach((c) => got.push(c.delta)));
    ch.push(chunksOfBatch([{ event: "agent:stream", data: { id: "a", delta: "3" } }]));
    expect(got).toEqual(["1", "2", "3"]);
  });

  it("keeps only agent:stream events that carry a string id", () => {
    const batch = [
      { event: "agent:stream", data: { id: "s", delta: "x" } },
      { event: "other", data: { id: "s" } },
      { event: "agent:stream", data: { id: 7 } },
      { event: "agent:stream", data: null },
      null,
    ];
    expect(chunksOfBatch(batch).map((c) => c.id)).toEqual(["s"]);
    expect(chunksOfBatch("not a batch")).toEqual([]);
  });
});
