// Operations whose result is one string (AskStream, Ask, ApplySettings, …)
// report a stop as "canceled" and a failure as "error: " and the reason.
// This is the page's one reader of those texts: the state switches on the
// outcome's kind, never on the text.

export type Outcome = { kind: "ok"; text: string } | { kind: "canceled" } | { kind: "error"; message: string };

const ERROR_PREFIX = /^error:\s*/;

export function outcomeOf(text: string): Outcome {
  if (text === "canceled") return { kind: "canceled" };
  if (ERROR_PREFIX.test(text)) return { kind: "error", message: text.replace(ERROR_PREFIX, "") };
  return { kind: "ok", text };
}
