import { describe, expect, it } from "vitest";
import { countLines, isTextFile, readAttachments } from "../src/state/attachments";

describe("which files are text", () => {
  it.each([
    ["notes.bin", "text/plain", true],
    ["data", "application/json", true],
    ["pic.svg", "image/svg+xml", false],
    ["main.rs", "", true],
    ["Component.TSX", "application/octet-stream", true],
    ["Makefile", "", true],
    ["README", "", true],
    ["archive.zip", "application/zip", false],
    ["photo.jpeg", "", false],
  ])("%s (%s) → %s", (name, mime, text) => expect(isTextFile(name, mime)).toBe(text));
});

describe("attaching files", () => {
  const text = (name: string, body = "x") => new File([body], name, { type: "text/plain" });

  it("refuses a ninth file and keeps the eight", async () => {
    const files = Array.from({ length: 9 }, (_, i) => text(`f${i}.txt`));
    const r = await readAttachments(files, 0);
    expect(r.added).toHaveLength(8);
    expect(r.error).toBe("最多只能附加 8 个文件");
  });

  it("cuts a long text file and keeps its full line count", async () => {
    const body = "abcdefghi\n".repeat(25_000) + "tail";
    const r = await readAttachments([text("big.log", body)], 0);
    const a = r.added[0];
    expect(a.text).toHaveLength(200_000);
    expect(a.truncated).toBe(true);
    expect(a.lines).toBe(25_001);
  });

  it("stops at the first failure: an image over 8 MiB, a binary file", async () => {
    const big = new File([new Uint8Array(8 * 1024 * 1024 + 3)], "big.png", { type: "image/png" });
    const r = await readAttachments([text("a.md"), big, text("b.md")], 2);
    expect(r.added.map((a) => a.name)).toEqual(["a.md"]);
    expect(r.error).toBe("单张图片不能超过 8.0 MB");

    const bin = new File([new Uint8Array(4)], "x.exe", { type: "application/x-msdownload" });
    expect((await readAttachments([bin], 0)).error).toBe(
      "「x.exe」不是文本文件，无法作为上下文发送。可以改用 read 工具让模型自己读取。",
    );
  });

  it("names a pasted image after its place in the tray", async () => {
    const pasted = new File([new Uint8Array(10)], "", { type: "image/png" });
    const r = await readAttachments([pasted], 3);
    // the size is three quarters of the base64 text: 16 characters for 10 bytes
    expect(r.added[0]).toMatchObject({ kind: "image", name: "粘贴的图片-4.png", size: 12 });
    expect(r.added[0].dataUrl).toMatch(/^data:image\/png;base64,/);
  });

  it.each([
    ["", 0],
    ["a", 1],
    ["a\n", 1],
    ["a\nb", 2],
    ["\n\n", 2],
  ])("counts the lines of %j as %d", (t, n) => expect(countLines(t)).toBe(n));
});
