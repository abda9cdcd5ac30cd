// A stand-in backend for the controller's tests: operations answer from
// handlers; an operation without a handler rejects as an unknown one would.
import { makeApi, type Api, type OperationName, type WireChunk } from "../../src/api/generated";

export type Handlers = Partial<Record<OperationName, (...args: any[]) => unknown>>;

export interface FakeBackend {
  api: Api;
  calls: { op: OperationName; args: unknown[] }[];
}

export function fakeBackend(handlers: Handlers): FakeBackend {
  const calls: FakeBackend["calls"] = [];
  const api = makeApi(async (op, args) => {
    calls.push({ op, args });
    const h = handlers[op];
    if (!h) throw new Error(`unknown operation ${op}`);
    return h(...args);
  });
  return { api, calls };
}

export function chunk(id: string, fields: Partial<WireChunk> = {}): WireChunk {
  return { id, delta: "", done: false, error: "", ...fields };
}

/** A promise with its resolve function, to hold a call open. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
