// Finding text across conversations (the sidebar's search) and within one
// (the find bar). A match is a plain substring, case folded: no word
// splitting, so Chinese and Japanese text is found by any part of it.
import { stripToolNotes, summaryBody } from "./conversation";
import type { ChatMessage, Conversation } from "./types";

/** A match with some text around it, as a result row shows it. */
export interface Snippet {
  before: string;
  match: string;
  after: string;
}

export interface SearchHit {
  conv: Conversation;
  /** The title split around its match, or null when only messages match. */
  title: Snippet | null;
  /** The first message that matches, and its text around the match. */
  messageId: string | null;
  snippet: Snippet | null;
  /** Matches over the conversation's messages. */
  count: number;
}

/**
 * Lower case of the same length as `s`, so an index in one is an index in
 * the other (a few letters, such as "İ", grow when lowered; those keep
 * their case).
 */
export function foldCase(s: string): string {
  const lower = s.toLowerCase();
  if (lower.length === s.length) return lower;
  let out = "";
  for (const c of s) {
    const l = c.toLowerCase();
    out += l.length === c.length ? l : c;
  }
  return out;
}

/** The text of a message as the chat shows it. */
export function messageText(m: ChatMessage): string {
  if (m.compaction) return summaryBody(m.content);
  if (m.role === "assistant" && (m.steps?.length ?? 0) > 0) return stripToolNotes(m.content);
  return m.content;
}

// Messages are replaced, never changed in place, so the folded text of
// one stays right for as long as the message lives.
const folded = new WeakMap<ChatMessage, string>();

function foldedText(m: ChatMessage): string {
  let t = folded.get(m);
  if (t === undefined) {
    t = foldCase(messageText(m));
    folded.set(m, t);
  }
  return t;
}

// A conversation's folded messages joined in one text, so a query costs
// one scan per conversation rather than one per message (a scan's setup
// outweighs the scan of a short message). The separator never occurs in a
// query, so no match spans two messages. Keyed by the messages array, which
// is replaced whenever one of its messages is.
const SEP = "\u0000";
const joined = new WeakMap<ChatMessage[], { text: string; starts: number[] }>();

function joinedText(messages: ChatMessage[]): { text: string; starts: number[] } {
  let j = joined.get(messages);
  if (!j) {
    const starts: number[] = [];
    let at = 0;
    const parts = messages.map((m) => {
      const t = foldedText(m);
      starts.push(at);
      at += t.length + SEP.length;
      return t;
    });
    j = { text: parts.join(SEP), starts };
    joined.set(messages, j);
  }
  return j;
}

/** The index of the message holding offset `at` of a joined text. */
function messageAt(starts: number[], at: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The query as matched: folded, with its outer blanks dropped. */
export function normalQuery(query: string): string {
  return foldCase(query.trim()).replaceAll(SEP, "");
}

/** How many times `q` (already normal) occurs in `text` (already folded), without overlaps. */
function occurrences(text: string, q: string): number {
  let n = 0;
  for (let at = text.indexOf(q); at >= 0; at = text.indexOf(q, at + q.length)) n++;
  return n;
}

const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** `text` around [at, at+len): up to `room` characters in all, a third of them before, blanks squashed. */
export function snippetAt(text: string, at: number, len: number, room = 60): Snippet {
  let start = Math.max(0, at - Math.floor(room / 3));
  let end = Math.min(text.length, Math.max(at + len, start + room));
  // Never cut a character written as two code units in half.
  if (start > 0 && isLow(text.charCodeAt(start))) start--;
  if (end < text.length && isLow(text.charCodeAt(end))) end++;
  const squash = (s: string) => s.replace(/\s+/g, " ");
  return {
    before: (start > 0 ? "…" : "") + squash(text.slice(start, at)).trimStart(),
    match: text.slice(at, at + len),
    after: squash(text.slice(at + len, end)).trimEnd() + (end < text.length ? "…" : ""),
  };
}

/**
 * Conversations whose title or messages hold `query`, newest first, at most
 * `limit` of them. Each hit names the first message that matches, so
 * opening it can go straight there.
 */
export function searchConversations(conversations: Conversation[], query: string, limit = 50): SearchHit[] {
  const q = normalQuery(query);
  if (!q) return [];
  const hits: SearchHit[] = [];
  const sorted = [...conversations].sort((a, b) => b.updatedAt - a.updatedAt);
  for (const conv of sorted) {
    const inTitle = foldCase(conv.title).indexOf(q);
    const { text, starts } = joinedText(conv.messages);
    const found = text.indexOf(q);
    if (inTitle < 0 && found < 0) continue;
    let first: { m: ChatMessage; at: number } | null = null;
    if (found >= 0) {
      const i = messageAt(starts, found);
      first = { m: conv.messages[i], at: found - starts[i] };
    }
    const count = found < 0 ? 0 : occurrences(text, q);
    hits.push({
      conv,
      title: inTitle >= 0 ? snippetAt(conv.title, inTitle, q.length, Infinity) : null,
      messageId: first?.m.id ?? null,
      snippet: first ? snippetAt(messageText(first.m), first.at, q.length) : null,
      count,
    });
    if (hits.length >= limit) break;
  }
  return hits;
}

/** The messages that hold `query`, in order, with how often each does. */
export function findInMessages(messages: ChatMessage[], query: string): { id: string; count: number }[] {
  const q = normalQuery(query);
  if (!q) return [];
  const out: { id: string; count: number }[] = [];
  for (const m of messages) {
    const n = occurrences(foldedText(m), q);
    if (n > 0) out.push({ id: m.id, count: n });
  }
  return out;
}

/** Where `q` (already normal) occurs in `text`, as [start, end) pairs; for drawing the matches in a page. */
export function matchOffsets(text: string, q: string): [number, number][] {
  if (!q) return [];
  const t = foldCase(text);
  const out: [number, number][] = [];
  for (let at = t.indexOf(q); at >= 0; at = t.indexOf(q, at + q.length)) out.push([at, at + q.length]);
  return out;
}
