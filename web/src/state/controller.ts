// What the user's actions do: each runs the backend calls of one action and
// dispatches what happened. The reducer stays pure; this is where the
// effects are.
import type { Api, PermissionSnapshot, WireChunk } from "../api/generated";
import { readAttachments } from "./attachments";
import {
  anyStreamActive,
  exportFileName,
  exportMarkdown,
  findConversation,
  historyOf,
  isBusy,
  planCompaction,
  resendSource,
} from "./conversation";
import { errorText } from "./errors";
import { newId } from "./ids";
import { ModelServices } from "./model-services";
import { PanelActions } from "./panel-actions";
import type { CompactionResult, TurnResult } from "./reducer";
import { KEYS, saveProviders, saveSettings, writeText } from "./storage";
import type { Store } from "./store";
import type { AccountSnapshot } from "../api/generated";
import type { Attachment, Settings } from "./types";

export interface ControllerDeps {
  store: Store;
  api: Api;
  now?: () => number;
  /** Saves the conversations at once. */
  saveNow?: () => void;
  /** Offers a file for download. */
  download?: (name: string, type: string, text: string) => void;
}

export { errorText };

export class Controller {
  readonly store: Store;
  readonly api: Api;
  /** The model services: providers, model lists, pins. */
  readonly models: ModelServices;
  /** The settings dialog's panels. */
  readonly panels: PanelActions;
  private now: () => number;
  private saveNow: () => void;
  private download: (name: string, type: string, text: string) => void;

  constructor(deps: ControllerDeps) {
    this.store = deps.store;
    this.api = deps.api;
    this.now = deps.now ?? Date.now;
    this.saveNow = deps.saveNow ?? (() => undefined);
    this.download = deps.download ?? downloadFile;
    this.models = new ModelServices({
      store: this.store,
      api: this.api,
      now: this.now,
      saveAndApply: (st) => this.saveAndApplySettings(st),
    });
    this.panels = new PanelActions({
      store: this.store,
      api: this.api,
      applyAccount: (snap) => this.applyAccount(snap),
      refreshPermissions: () => this.refreshPermissions(),
      reloadTools: () => this.reloadTools(),
    });
  }

  private get s() {
    return this.store.getState();
  }

  private dispatch: Store["dispatch"] = (a) => this.store.dispatch(a);

  // --- the event stream --------------------------------------------------

  /**
   * Every `agent:stream` batch goes through here. Both hosts hand a call's
   * result on only after the events emitted before it (the window flushes
   * them before it replies; the browser transport waits for the event its
   * reply names), so a turn's final chunk is in the state when its call
   * returns.
   */
  onChunks = (chunks: WireChunk[]): void => {
    this.store.dispatchDeferred({ type: "chunks", chunks });
  };

  // --- start and settings ------------------------------------------------

  /**
   * Runs the start sequence. A message sent before it has finished shows at
   * once, and its request waits for the start, so the first question typed
   * right after opening reaches a configured backend.
   */
  start(): Promise<void> {
    const starting = this.runStart()
      .catch(() => {
        // start-up goes on with what it has
      })
      .finally(() => {
        if (this.starting === starting) this.starting = null;
      });
    this.starting = starting;
    return starting;
  }

  /** The start sequence while it runs. */
  private starting: Promise<void> | null = null;

  private async runStart(): Promise<void> {
    const s = this.s;
    if (!findConversation(s, s.activeId) && s.conversations.length > 0) {
      const newest = s.conversations.reduce((a, b) => (b.updatedAt > a.updatedAt ? b : a));
      this.dispatch({ type: "conv/open", id: newest.id });
    }
    await this.refreshPermissions();
    await this.reloadTools();
    await this.quiet(async () => this.dispatch({ type: "personas/set", list: await this.api.Personas() }));
    await this.quiet(async () => this.dispatch({ type: "modes/set", modes: await this.api.AgentModes() }));
    let account: AccountSnapshot | undefined;
    await this.quiet(async () => {
      account = await this.api.Account();
    });
    if (account) this.applyAccount(account);
    if (account?.loggedIn) {
      if (!this.s.connection.configured) {
        await this.quiet(async () => this.applyAccount(await this.api.Account()));
      }
      return;
    }
    const st = this.s.settings;
    if (st.baseURL && st.apiKey) await this.applySettings(st);
  }

  private async quiet(f: () => Promise<void>): Promise<void> {
    try {
      await f();
    } catch {
      // start-up goes on with what it has
    }
  }

  async refreshPermissions(): Promise<void> {
    try {
      this.dispatch({ type: "permissions/set", snapshot: await this.api.Permissions() });
    } catch {
      this.dispatch({ type: "permissions/set", snapshot: null });
    }
  }

  async reloadTools(): Promise<void> {
    await this.quiet(async () => this.dispatch({ type: "conn/tools", tools: await this.api.Tools() }));
  }

  /** Stores the settings, then applies them to the backend. */
  async saveAndApplySettings(settings: Settings): Promise<void> {
    this.dispatch({ type: "settings/set", settings });
    saveSettings(settings);
    await this.applySettings(settings);
  }

  async applySettings(st: Settings = this.s.settings): Promise<void> {
    let result: string;
    try {
      result = await this.api.ApplySettings(
        st.baseURL,
        st.apiKey,
        st.model,
        st.contextTokens || 0,
        st.maxOutputTokens || 0,
      );
    } catch (e) {
      result = `error: ${errorText(e)}`;
    }
    this.dispatch({ type: "conn/applied", result });
    if (this.s.connection.configured) await this.reloadTools();
  }

  applyAccount(snapshot: AccountSnapshot): void {
    const before = this.s;
    this.dispatch({ type: "account/applied", snapshot });
    const after = this.s;
    if (after.settings !== before.settings) saveSettings(after.settings);
    if (after.activeProviderId !== before.activeProviderId) writeText(KEYS.activeProvider, after.activeProviderId);
    if (after.providers !== before.providers) saveProviders(after.providers);
    if (snapshot.loggedIn && snapshot.configured) void this.reloadTools();
  }

  setTheme(theme: Settings["theme"]): void {
    const settings = { ...this.s.settings, theme };
    this.dispatch({ type: "settings/set", settings });
    saveSettings(settings);
  }

  // --- sending -----------------------------------------------------------

  /** Sends the composer's text with its pending attachments. */
  sendFromComposer(text: string): Promise<void> {
    return this.send(text, true);
  }

  /** Sends a text of its own (a start card) with the pending attachments; the draft stays. */
  sendText(text: string): Promise<void> {
    return this.send(text, false);
  }

  private send(text: string, fromDraft: boolean): Promise<void> {
    const s = this.s;
    const trimmed = text.trim();
    if (!trimmed && s.pending.length === 0) return Promise.resolve();
    if (fromDraft) this.dispatch({ type: "draft/set", text: "" });
    if (anyStreamActive(s)) {
      this.dispatch({
        type: "queue/add",
        convId: s.activeId,
        entry: { id: newId(), text: trimmed, attachments: s.pending },
        now: this.now(),
      });
      return Promise.resolve();
    }
    return this.startTurn(s.activeId, trimmed, s.pending, true);
  }

  /** Runs one turn in a conversation (a new one when `convId` is empty). */
  private startTurn(convId: string, text: string, attachments: Attachment[], fromComposer: boolean): Promise<void> {
    const id = convId && findConversation(this.s, convId) ? convId : newId();
    const conv = findConversation(this.s, id);
    const history = historyOf(conv?.messages ?? []);
    const streamId = newId();
    this.dispatch({
      type: "turn/start",
      convId: id,
      streamId,
      text,
      attachments,
      userMsgId: newId(),
      assistantMsgId: newId(),
      now: this.now(),
      fromComposer,
    });
    return this.runTurn(id, streamId, text, attachments, history);
  }

  private async runTurn(
    convId: string,
    streamId: string,
    text: string,
    attachments: Attachment[],
    history: ReturnType<typeof historyOf>,
  ): Promise<void> {
    const images = attachments.filter((a) => a.kind === "image" && a.dataUrl).map((a) => a.dataUrl as string);
    const files = attachments.filter((a) => a.kind === "text").map((a) => ({ name: a.name, content: a.text ?? "" }));
    if (this.starting) await this.starting;
    const streaming = this.s.settings.stream;
    let result: TurnResult;
    try {
      if (streaming) {
        result = { kind: "stream", text: await this.api.AskStream(streamId, text, images, files, history) };
      } else {
        result = { kind: "ask", text: await this.api.Ask(streamId, text, images, files, history) };
      }
    } catch (e) {
      result = { kind: "rejected", text: errorText(e) };
    }
    this.dispatch({ type: "turn/finish", streamId, result, now: this.now() });
    await this.drainQueue(convId);
  }

  /** After a turn: the next queued message, this conversation's first. */
  private async drainQueue(finishedConv: string): Promise<void> {
    const s = this.s;
    if (anyStreamActive(s)) return;
    let convId = (s.queues[finishedConv] ?? []).length > 0 ? finishedConv : "";
    if (!convId) {
      const withQueue = s.conversations.find((c) => (s.queues[c.id] ?? []).length > 0);
      convId = withQueue?.id ?? "";
    }
    if (!convId) return;
    const entry = s.queues[convId][0];
    this.dispatch({ type: "queue/remove", convId, entryId: entry.id });
    const before = s.activeId;
    if (convId !== before) this.dispatch({ type: "conv/open", id: convId });
    const turn = this.startTurn(convId, entry.text, entry.attachments, false);
    if (convId !== before) this.dispatch({ type: "conv/open", id: before });
    await turn;
  }

  stop(): void {
    if (!anyStreamActive(this.s)) return;
    this.api.StopStream().catch(() => undefined);
  }

  // --- message operations --------------------------------------------------

  /** Resends from a message; returns the reason when it cannot. */
  resendFrom(msgId: string): string {
    const s = this.s;
    const conv = findConversation(s, s.activeId);
    if (!conv) return "没有正在进行的会话";
    const at = resendSource(conv, msgId);
    if (at < 0) return "这条消息之前没有可重发的输入";
    if (isBusy(s, conv.id)) return "正在生成中，请先停止再重发";
    const source = conv.messages[at];
    this.dispatch({ type: "msg/cutBefore", convId: conv.id, index: at });
    const attachments = source.attachments ?? [];
    if (anyStreamActive(this.s)) {
      this.dispatch({
        type: "queue/add",
        convId: conv.id,
        entry: { id: newId(), text: source.content, attachments },
        now: this.now(),
      });
    } else {
      void this.startTurn(conv.id, source.content, attachments, false);
    }
    return "";
  }

  editAndResend(msgId: string, text: string): string {
    const conv = findConversation(this.s, this.s.activeId);
    if (!conv) return "没有正在进行的会话";
    if (!text.trim()) return "内容不能为空";
    this.dispatch({ type: "msg/edit", convId: conv.id, msgId, content: text });
    return this.resendFrom(msgId);
  }

  deleteMessage(msgId: string): void {
    this.dispatch({ type: "msg/delete", convId: this.s.activeId, msgId });
  }

  withdraw(msgId: string): void {
    this.dispatch({ type: "msg/withdraw", convId: this.s.activeId, msgId });
  }

  // --- compaction ------------------------------------------------------------

  /** Compacts the open conversation; returns the text to report ("" on success). */
  async compact(): Promise<string> {
    const s = this.s;
    const conv = findConversation(s, s.activeId);
    // The backend runs one streamed operation at a time: compacting now
    // would cancel a turn running in another conversation.
    const plan = planCompaction(conv, conv ? anyStreamActive(s) : false);
    if ("error" in plan) return plan.error;
    const convId = conv!.id;
    const streamId = newId();
    const msgId = newId();
    this.dispatch({ type: "compact/start", convId, streamId, msgId, cut: plan.cut, now: this.now() });
    const history = plan.eligible.map((m) => ({ role: m.role, content: m.content }));
    let result: CompactionResult;
    try {
      const outcome = s.settings.stream
        ? await this.api.CompactContextStream(streamId, history, 2)
        : await this.api.CompactContext(history, 2);
      result = { kind: "outcome", outcome };
    } catch (e) {
      result = { kind: "failed", text: errorText(e) };
    }
    this.dispatch({ type: "compact/finish", streamId, result, now: this.now() });
    if (result.kind === "failed") return result.text;
    if (!result.outcome.compacted) return result.outcome.note || "没有可以压缩的内容";
    return "";
  }

  undoCompaction(): void {
    this.dispatch({ type: "compact/undo", convId: this.s.activeId });
  }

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
  }

  rename(id: string, title: string): void {
    this.dispatch({ type: "conv/rename", id, title });
    this.saveNow();
  }

  deleteConversation(id: string): boolean {
    if (isBusy(this.s, id)) return false;
    this.dispatch({ type: "conv/delete", id });
    this.saveNow();
    return true;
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

  answerApproval(allow: boolean): void {
    const convId = this.s.activeId;
    const q = this.s.live[convId]?.approval;
    if (!q) return;
    this.dispatch({ type: "gate/clear", convId, gate: "approval" });
    this.api.ResolveApproval(q.id, allow).catch(() => undefined);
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

  // --- permissions, workspace, persona, modes ----------------------------------

  notify(text: string, warning = false): void {
    this.dispatch({ type: "notice/set", notice: text ? { text, warning } : null });
  }

  private async withSnapshot(call: () => Promise<PermissionSnapshot>): Promise<void> {
    try {
      this.dispatch({ type: "permissions/set", snapshot: await call() });
      await this.reloadTools();
    } catch (e) {
      this.notify(errorText(e), true);
      await this.refreshPermissions();
    }
  }

  setPermission(id: string): Promise<void> {
    return this.withSnapshot(() => this.api.SetPermission(id));
  }

  pickWorkspace(): Promise<void> {
    return this.withSnapshot(() => this.api.PickWorkspace());
  }

  setWorkspace(path: string): Promise<void> {
    return this.withSnapshot(() => this.api.SetWorkspace(path));
  }

  async reveal(path: string): Promise<void> {
    try {
      await this.api.RevealInExplorer(path);
    } catch (e) {
      this.notify(errorText(e), true);
    }
  }

  async reloadPersonas(): Promise<void> {
    await this.quiet(async () => this.dispatch({ type: "personas/set", list: await this.api.Personas() }));
  }

  /** Activates a persona; returns the error text, "" on success. */
  async setPersona(id: string): Promise<string> {
    try {
      this.dispatch({ type: "personas/set", list: await this.api.SetActivePersona(id) });
      return "";
    } catch (e) {
      await this.reloadPersonas();
      return errorText(e);
    }
  }

  async toggleCollab(): Promise<void> {
    const m = this.s.modes;
    const next = { selfTest: !!m.selfTest, plan: !!m.plan, review: !!m.review, collab: !m.collab };
    this.dispatch({ type: "modes/set", modes: next });
    try {
      await this.api.SetAgentModes(next.selfTest, next.plan, next.review, next.collab);
    } catch (e) {
      this.notify(errorText(e), true);
    }
    await this.quiet(async () => this.dispatch({ type: "modes/set", modes: await this.api.AgentModes() }));
  }
}

function downloadFile(name: string, type: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
