// What the scripted backend's parts share.
import type { OperationName } from "../api/generated";

export type Handlers = Partial<Record<OperationName, (...args: any[]) => unknown>>;

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Seconds since the epoch, as the account service counts. */
export const nowSeconds = () => Math.floor(Date.now() / 1000);
export const DAY = 86_400;
