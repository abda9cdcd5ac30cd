// Conversations for the controller's tests: messages in short, and a
// controller over one open conversation whose turns wait for the test.
import { Controller } from "../../src/state/controller";
import { initialState } from "../../src/state/reducer";
import { createStore } from "../../src/state/store";
import type { ChatMessage } from "../../src/state/types";
import { deferred, fakeBackend, type Handlers } from "./fake-api";

export const msg = (
  id: string,
  role: "user" | "assistant",
  content: string,
  extra: Partial<ChatMessage> = {},
): ChatMessage => ({
  id,
  role,
  content,
  createdAt: 1,
  ...extra,
});

export interface HeldTurn {
  prompt: string;
  history: unknown[];
  done: ReturnType<typeof deferred<string>>;
}

/**
 * The open conversation "c" holding `messages`, with whole replies (`Ask`)
 * that end when the test resolves their `done`.
 */
export function heldTurns(messages: ChatMessage[], handlers: Handlers = {}) {
  const turns: HeldTurn[] = [];
  const store = createStore(
    initialState({
      conversations: [{ id: "c", title: "t", createdAt: 1, updatedAt: 1, messages }],
      activeId: "c",
      settings: { ...initialState().settings, stream: false },
    }),
    (f) => f(),
  );
  const backend = fakeBackend({
    Ask: (_id: string, prompt: string, _i: unknown, _f: unknown, history: unknown[]) => {
      const done = deferred<string>();
      turns.push({ prompt, history, done });
      return done.promise;
    },
    ...handlers,
  });
  return { store, turns, backend, ctl: new Controller({ store, api: backend.api }) };
}
