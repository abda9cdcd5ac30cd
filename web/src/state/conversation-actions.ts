// What the user does with the conversations around a turn: export, the
// list (new, open, rename, delete with its undo, clear), the conversation's
// model, attachments and the answers to a turn's gates. The turn itself
// (sending, queueing, stopping, resending, compaction, a reload's resume)
// builds on this in turn-actions.ts.
import type { Api } from "../api/generated";
import { readAttachments } from "./attachments";
import { anyStreamActive, exportFileName, exportMarkdown, findConversation, isBusy } from "./conversation";
import { newId } from "./ids";
import { visibleProviders } from "./providers";
import type { ResumeBuffer } from "./resume";
import type { Store } from "./store";
import type { ConversationModel } from "./types";

/** How long a deleted conversation can be restored. */
export const UNDO_DELETE_MS = 6000;

export interface TurnDeps {
  store: Store;
  api: Api;
  now: () => number;
  /** Saves the conversations at once. */
  saveNow: () => void;
  /** Offers a file for download. */
  download: (name: string, type: string, text: string) => void;
  /** The start sequence while it runs: a turn's request waits for it. */
  starting: () => Promise<void> | null;
  /** Where live chunks of a turn being taken up again wait for its replay. */
  resume?: ResumeBuffer;
  /** Resolves once the saves under way are written (or failed and wait for a retry). */
  saved?: () => Promise<void>;
  /** Applies a provider's model as the connection's (the model picker's choice). */
  applyModel?: (m: ConversationModel) => Promise<void>;
}

export class ConversationActions {
  protected readonly store: Store;
  protected readonly api: Api;
  protected readonly now: () => number;
  protected readonly saveNow: () => void;
  protected readonly download: TurnDeps["download"];
  protected readonly starting: TurnDeps["starting"];
  protected readonly resume: TurnDeps["resume"];
  protected readonly saved: TurnDeps["saved"];
  /** The page is going away: a call cut off by it is no outcome of its turn. */
  protected gone = false;
  protected readonly applyModel: NonNullable<TurnDeps["applyModel"]>;

  constructor(deps: TurnDeps) {
    this.store = deps.store;
    this.api = deps.api;
    this.now = deps.now;
    this.saveNow = deps.saveNow;
    this.download = deps.download;
    this.starting = deps.starting;
    this.resume = deps.resume;
    this.saved = deps.saved;
    this.applyModel = deps.applyModel ?? (() => Promise.resolve());
  }

  protected get s() {
    return this.store.getState();
  }

  protected dispatch: Store["dispatch"] = (a) => this.store.dispatch(a);

  exportConversation(): void {
    const conv = findConversation(this.s, this.s.activeId);
    if (!conv) return;
    this.download(exportFileName(new Date(this.now())), "text/markdown;charset=utf-8", exportMarkdown(conv));
  }

  // --- conversations -----------------------------------------------------------

  newConversation(): void {
    this.dispatch({ type: "conv/new", id: newId(), now: this.now() });
    this.saveNow();
  }

  openConversation(id: string): void {
    this.dispatch({ type: "conv/open", id });
    // Applying a model rebuilds the agent, which would stop a running turn:
    // then the model is applied when this conversation's next turn starts.
    const model = anyStreamActive(this.s) ? null : this.modelToApply(id);
    if (model) void this.applyModel(model);
  }

  /** The model picker's choice, kept with the open conversation. */
  async chooseModel(providerId: string, model: string): Promise<void> {
    const convId = this.s.activeId;
    if (convId) this.dispatch({ type: "conv/model", convId, model: { providerId, model } });
    await this.applyModel({ providerId, model });
    if (convId) this.saveNow();
  }

  /** The conversation's own model when the connection uses another (and its provider still exists). */
  protected modelToApply(convId: string): ConversationModel | null {
    const s = this.s;
    const m = findConversation(s, convId)?.model;
    if (!m || (s.activeProviderId === m.providerId && s.settings.model === m.model)) return null;
    return visibleProviders(s).some((p) => p.id === m.providerId) ? m : null;
  }

  rename(id: string, title: string): void {
    this.dispatch({ type: "conv/rename", id, title });
    this.saveNow();
  }

  /** Deletes a conversation; it can be restored for UNDO_DELETE_MS. */
  deleteConversation(id: string): boolean {
    if (isBusy(this.s, id)) return false;
    this.dispatch({ type: "conv/delete", id });
    this.saveNow();
    setTimeout(() => this.dispatch({ type: "conv/forgetDeleted", id }), UNDO_DELETE_MS);
    return true;
  }

  /** Puts the conversation deleted last back where it was, with its queue and last turn. */
  restoreConversation(id: string): void {
    this.dispatch({ type: "conv/restore", id });
    this.saveNow();
  }

  clearAll(): boolean {
    if (anyStreamActive(this.s)) return false;
    this.dispatch({ type: "conv/clearAll" });
    this.saveNow();
    return true;
  }

  // --- attachments -----------------------------------------------------------

  async attachFiles(files: File[]): Promise<void> {
    if (files.length === 0) return;
    const { added, error } = await readAttachments(files, this.s.pending.length);
    this.dispatch({ type: "pending/add", attachments: added, error });
  }

  // --- gates -----------------------------------------------------------------

  /**
   * Answers the open conversation's tool call: once, never, or — with
   * "conversation" — for every later call of this conversation that the
   * same rules cover (the backend keeps the rules and decides).
   */
  answerApproval(answer: boolean | "conversation"): void {
    const convId = this.s.activeId;
    const q = this.s.live[convId]?.approval;
    if (!q) return;
    this.dispatch({ type: "gate/clear", convId, gate: "approval" });
    if (answer === "conversation") {
      this.api
        .AllowForConversation(q.id)
        .then(() => this.loadRules(convId))
        .catch(() => undefined);
      return;
    }
    this.api.ResolveApproval(q.id, answer).catch(() => undefined);
  }

  /** The rules the user allowed in a conversation, as the backend holds them. */
  async loadRules(convId: string): Promise<void> {
    if (!convId) return;
    try {
      this.dispatch({ type: "gate/rules", convId, rules: await this.api.ConversationRules(convId) });
    } catch {
      // The list stays as it was; the backend still decides.
    }
  }

  async revokeRule(convId: string, rule: string): Promise<void> {
    try {
      this.dispatch({ type: "gate/rules", convId, rules: await this.api.RevokeConversationRule(convId, rule) });
    } catch {
      await this.loadRules(convId);
    }
  }

  /**
   * Tells the backend which conversation the turn belongs to, so its
   * allowances apply. Not waited for: the turn's first question comes after
   * a model round trip, and one asked before the name arrives is simply asked.
   */
  protected nameConversation(streamId: string, convId: string): void {
    this.api
      .SetConversation(streamId, convId)
      .then((rules) => this.dispatch({ type: "gate/rules", convId, rules }))
      .catch(() => undefined);
  }

  answerPlan(approve: boolean, reason: string): void {
    const convId = this.s.activeId;
    const q = this.s.live[convId]?.plan;
    if (!q) return;
    this.dispatch({ type: "gate/clear", convId, gate: "plan" });
    this.api.ResolvePlan(q.id, approve, approve ? "" : reason.trim()).catch(() => undefined);
  }

  answerReview(approve: boolean, reason: string): void {
    const convId = this.s.activeId;
    const q = this.s.live[convId]?.review;
    if (!q) return;
    this.dispatch({ type: "gate/clear", convId, gate: "review" });
    this.api.ResolveReview(q.id, approve, approve ? "" : reason.trim()).catch(() => undefined);
  }
}
