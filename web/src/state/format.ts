// Number and size formats shared by the views.

export function formatTokens(n: number | undefined): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0";
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(Math.round(n));
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total >= 60) return `${Math.floor(total / 60)} 分 ${total % 60} 秒`;
  return `${total} 秒`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Runs of white space made single blanks, then cut to `max` characters. */
export function squash(text: string, max = Infinity): string {
  const s = text.replace(/\s+/g, " ").trim();
  return [...s].length > max ? [...s].slice(0, max).join("") : s;
}

/** The first `n` characters (code points) of a text. */
export function head(text: string, n: number): string {
  const chars = [...text];
  return chars.length > n ? chars.slice(0, n).join("") : text;
}

/**
 * The title of a reply's reasoning: "正在思考…" until its answer starts, then
 * how long it thought (at least one second), or "思考过程" when that was
 * not measured.
 */
export function thinkingTitle(streaming: boolean, reasoningMs: number | undefined): string {
  if (reasoningMs !== undefined) return `思考了 ${Math.max(1, Math.round(reasoningMs / 1000))} 秒`;
  return streaming ? "正在思考…" : "思考过程";
}

/**
 * When a message was written, in local time: the clock time alone today,
 * with the date on other days and the year in other years; `full` for a
 * tooltip.
 */
export function messageTime(at: number, now: Date): { short: string; full: string } {
  const d = new Date(at);
  const p = (n: number) => String(n).padStart(2, "0");
  const clock = `${p(d.getHours())}:${p(d.getMinutes())}`;
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  const date = `${d.getMonth() + 1}月${d.getDate()}日`;
  const short = sameDay
    ? clock
    : d.getFullYear() === now.getFullYear()
      ? `${date} ${clock}`
      : `${d.getFullYear()}年${date} ${clock}`;
  return { short, full: `${d.getFullYear()}年${date} ${clock}:${p(d.getSeconds())}` };
}
