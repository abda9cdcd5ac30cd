// The scripted backend's allowances for the rest of a conversation: what
// each open question would allow, and what each conversation allows.
export class MockRules {
  private allowed = new Map<string, Set<string>>();
  private offers = new Map<string, string[]>();
  private streams = new Map<string, string>();

  /** Names a turn's conversation; its rules. */
  name(streamId: string, convId: string): string[] {
    this.streams.set(streamId, convId);
    return this.list(convId);
  }

  /** True when the turn's conversation allows every rule. */
  covers(streamId: string, rules: string[]): boolean {
    const set = this.allowed.get(this.streams.get(streamId) ?? "");
    return rules.length > 0 && rules.every((r) => set?.has(r));
  }

  offer(questionId: string, streamId: string, rules: string[]): void {
    this.offers.set(questionId, [this.streams.get(streamId) ?? "", ...rules]);
  }

  /** Allows what was offered with the question. */
  accept(questionId: string): void {
    const [conv, ...rules] = this.offers.get(questionId) ?? [""];
    this.offers.delete(questionId);
    if (rules.length === 0) return;
    const set = this.allowed.get(conv) ?? new Set<string>();
    rules.forEach((r) => set.add(r));
    this.allowed.set(conv, set);
  }

  list(convId: string): string[] {
    return [...(this.allowed.get(convId) ?? [])].sort();
  }

  revoke(convId: string, rule: string): string[] {
    this.allowed.get(convId)?.delete(rule);
    return this.list(convId);
  }

  clear(): void {
    this.allowed.clear();
  }
}
