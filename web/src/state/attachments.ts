// Files attached to a message: which are text, the limits, and reading them.
import { newId } from "./ids";
import type { Attachment } from "./types";

export const MAX_ATTACHMENTS = 8;
export const MAX_FILE_BYTES = 32 * 1024 * 1024;
export const MAX_IMAGE_BYTES = 8 * 1024 * 1024;
export const MAX_TEXT_CHARS = 200_000;

const textExtensions = new Set(
  (
    "txt md markdown rst log csv tsv json jsonc yaml yml toml ini cfg conf env xml html htm css scss less svg " +
    "js jsx mjs cjs ts tsx vue svelte go py rb rs java kt kts scala swift c h cc cpp hpp cs m mm sh bash zsh fish " +
    "ps1 psm1 bat cmd sql graphql gql proto dockerfile makefile cmake gitignore editorconfig diff patch"
  ).split(" "),
);
const textNames = new Set(["makefile", "dockerfile", "license", "readme"]);

export function isTextFile(name: string, mime: string): boolean {
  const type = mime.toLowerCase();
  if (type.startsWith("text/") || type === "application/json" || type === "application/xml") return true;
  if (type.startsWith("image/")) return false;
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf(".");
  if (dot >= 0 && textExtensions.has(lower.slice(dot + 1))) return true;
  return textNames.has(lower);
}

/** The decoded size of a base64 data URL: three quarters of what follows the comma. */
export function decodedSize(dataUrl: string): number {
  const comma = dataUrl.indexOf(",");
  return Math.floor(((comma >= 0 ? dataUrl.length - comma - 1 : dataUrl.length) * 3) / 4);
}

export function countLines(text: string): number {
  if (text === "") return 0;
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return text.endsWith("\n") ? n - 1 : n;
}

function read(file: Blob, as: "dataUrl" | "text"): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ""));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    if (as === "dataUrl") r.readAsDataURL(file);
    else r.readAsText(file);
  });
}

export type AttachOutcome = { ok: Attachment } | { error: string };

/** Reads one file into an attachment, given how many are already pending. */
export async function readAttachment(file: File, pendingCount: number): Promise<AttachOutcome> {
  if (pendingCount >= MAX_ATTACHMENTS) return { error: "最多只能附加 8 个文件" };
  if (file.size > MAX_FILE_BYTES) return { error: `「${file.name}」超过 32.0 MB，无法附加` };
  const mime = file.type || "";
  if (mime.startsWith("image/")) {
    const name = file.name || `粘贴的图片-${pendingCount + 1}.png`;
    let dataUrl: string;
    try {
      dataUrl = await read(file, "dataUrl");
    } catch {
      return { error: `读取「${name}」失败` };
    }
    const size = decodedSize(dataUrl);
    if (size > MAX_IMAGE_BYTES) return { error: "单张图片不能超过 8.0 MB" };
    return { ok: { id: newId(), kind: "image", name, mime, size, dataUrl } };
  }
  if (!isTextFile(file.name, mime)) {
    return { error: `「${file.name}」不是文本文件，无法作为上下文发送。可以改用 read 工具让模型自己读取。` };
  }
  let text: string;
  try {
    text = await read(file, "text");
  } catch {
    return { error: `读取「${file.name}」失败` };
  }
  const lines = countLines(text);
  const truncated = text.length > MAX_TEXT_CHARS;
  if (truncated) text = text.slice(0, MAX_TEXT_CHARS);
  return { ok: { id: newId(), kind: "text", name: file.name, mime, size: file.size, text, truncated, lines } };
}

/** Reads files one after another, stopping at the first failure. */
export async function readAttachments(
  files: File[],
  pendingCount: number,
): Promise<{ added: Attachment[]; error: string }> {
  const added: Attachment[] = [];
  for (const f of files) {
    const r = await readAttachment(f, pendingCount + added.length);
    if ("error" in r) return { added, error: r.error };
    added.push(r.ok);
  }
  return { added, error: "" };
}
