function uuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") {
    try {
      return c.randomUUID();
    } catch {
      // not a secure context
    }
  }
  return "";
}

/** A random UUID, or a time-and-random string where UUIDs are unavailable. */
export function newId(): string {
  return uuid() || `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** A provider's id: a random UUID, or "p-" with the time and a random part in base 36. */
export function newProviderId(): string {
  return uuid() || `p-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
}
