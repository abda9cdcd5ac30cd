// What the user does in the chat: sending (and queueing while another turn
// runs), the turn itself, stopping, resending and editing, compaction and a
// turn taken up again after a reload; the conversation list, attachments and
// the gates' answers come from ConversationActions. Each action runs its
// backend calls and dispatches what happened.
import { TransportError } from "../api/bridge";
import { isChunk } from "../api/events";
import type { CompactionResult, TurnResult } from "./chat-slice";
import { anyStreamActive, findConversation, historyOf, isBusy, planCompaction, resendSource } from "./conversation";
import { outcomeOf } from "../api/outcome";
import { errorText } from "./errors";
import { newId } from "./ids";
import type { Attachment } from "./types";

import { ConversationActions } from "./conversation-actions";

export { UNDO_DELETE_MS, type TurnDeps } from "./conversation-actions";

/** The model-service failure a finished turn reports; "" for a turn that reached the model (or was stopped). */
export function requestFailure(result: TurnResult): string {
  if (result.kind === "rejected") return result.text;
  const o = outcomeOf(result.text);
  return o.kind === "error" ? o.message : "";
}

/**
 * How long a turn whose call was cut off waits before it asks after the
 * stream again: a reload cancels the calls in flight a moment before the
 * page hears that it is going away, and that page must not record the cut
 * as the turn's end (the next page takes the turn up).
 */
export const CUT_GRACE_MS = 400;

export class TurnActions extends ConversationActions {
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

  /**
   * Runs one turn in a conversation (a new one when `convId` is empty).
   * With `forkAt` the input replaces that message and what follows it,
   * which stay as an alternative continuation.
   */
  private startTurn(
    convId: string,
    text: string,
    attachments: Attachment[],
    fromComposer: boolean,
    forkAt?: string,
  ): Promise<void> {
    const id = convId && findConversation(this.s, convId) ? convId : newId();
    const messages = findConversation(this.s, id)?.messages ?? [];
    const cut = forkAt ? messages.findIndex((m) => m.id === forkAt) : -1;
    const history = historyOf(cut < 0 ? messages : messages.slice(0, cut));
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
      ...(cut < 0 ? {} : { forkAt }),
    });
    // The reply's stream id is stored at once, so a page reloaded during
    // the turn can take it up again.
    this.saveNow();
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
    const starting = this.starting();
    if (starting) await starting;
    // The turn starts once the conversation naming its stream is stored, so
    // a reload at any moment of the turn finds it.
    if (this.saved) await this.saved();
    const model = this.modelToApply(convId);
    if (model) await this.applyModel(model);
    this.nameConversation(streamId, convId);
    const streaming = this.s.settings.stream;
    let result: TurnResult;
    try {
      if (streaming) {
        result = { kind: "stream", text: await this.api.AskStream(streamId, text, images, files, history) };
      } else {
        result = { kind: "ask", text: await this.api.Ask(streamId, text, images, files, history) };
      }
    } catch (e) {
      result = await this.afterFailedCall(e, streamId);
    }
    // A reload cuts the call off, not the turn: the next page takes it up.
    if (this.gone) return;
    this.dispatch({ type: "turn/finish", streamId, result, now: this.now() });
    this.dispatch({ type: "conn/requestFailed", error: requestFailure(result) });
    await this.drainQueue(convId);
  }

  /** The page is being left (a reload, a closed tab or window). */
  leaving(): void {
    this.gone = true;
  }

  /**
   * Takes up the turns that a reload cut off: every reply stored with the
   * stream it was waiting for replays that stream's chunks so far, follows
   * the live ones and ends as the turn ends (or with the reason it cannot
   * be had any more).
   */
  async resumeTurns(): Promise<void> {
    const cut: { convId: string; msgId: string; streamId: string }[] = [];
    for (const c of this.s.conversations)
      for (const m of c.messages) if (m.streamId) cut.push({ convId: c.id, msgId: m.id, streamId: m.streamId });
    if (cut.length === 0) return;
    await Promise.all(cut.map((t) => this.resumeTurn(t.convId, t.msgId, t.streamId)));
    if (!this.gone) await this.drainQueue(cut[0].convId);
  }

  private async resumeTurn(convId: string, msgId: string, streamId: string): Promise<void> {
    this.resume?.hold(streamId);
    this.dispatch({ type: "turn/resume", convId, msgId, streamId });
    let result: TurnResult;
    try {
      const replay = await this.api.ReplayStream(streamId, 0);
      this.dispatch({ type: "chunks", chunks: replay.chunks.filter(isChunk) });
      const rest = this.resume?.release(streamId, replay.last) ?? [];
      if (rest.length > 0) this.dispatch({ type: "chunks", chunks: rest });
      const text = replay.known && !replay.running ? replay.result : await this.api.AwaitStream(streamId);
      // A turn without streamed text ends with its whole reply.
      result = { kind: this.s.settings.stream ? "stream" : "ask", text };
    } catch (e) {
      this.resume?.release(streamId, Number.POSITIVE_INFINITY);
      result = await this.afterFailedCall(e, streamId);
    }
    if (this.gone) return;
    this.dispatch({ type: "turn/finish", streamId, result, now: this.now() });
  }

  /**
   * A turn's call failed. When it failed on the way (not in the backend)
   * the turn may still run there: after a short grace (the page may be
   * going away) it waits for the stream's end as the lost call would have.
   * When the backend cannot be reached either, the reply shows the failure
   * and keeps naming its stream, so the next page can still take it up.
   */
  private async afterFailedCall(e: unknown, streamId: string): Promise<TurnResult> {
    const failed: TurnResult = { kind: "rejected", text: errorText(e) };
    if (!(e instanceof TransportError)) return failed;
    await new Promise((r) => setTimeout(r, CUT_GRACE_MS));
    if (this.gone) return failed;
    try {
      const text = await this.api.AwaitStream(streamId);
      return { kind: this.s.settings.stream ? "stream" : "ask", text };
    } catch {
      return { ...failed, cut: true };
    }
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
    const turn = this.startTurn(convId, entry.text, entry.attachments, false, entry.forkAt);
    if (convId !== before) this.dispatch({ type: "conv/open", id: before });
    await turn;
  }

  stop(): void {
    if (!anyStreamActive(this.s)) return;
    this.api.StopStream().catch(() => undefined);
  }

  // --- message operations --------------------------------------------------

  /**
   * Resends from a message (with `text`, an edited input): the nearest
   * input at or before it starts a new continuation, and what it replaces
   * stays as an alternative. Returns the reason when it cannot.
   */
  resendFrom(msgId: string, text?: string): string {
    const s = this.s;
    const conv = findConversation(s, s.activeId);
    if (!conv) return "没有正在进行的会话";
    const at = resendSource(conv, msgId);
    if (at < 0) return "这条消息之前没有可重发的输入";
    if (isBusy(s, conv.id)) return "正在生成中，请先停止再重发";
    const source = conv.messages[at];
    const content = text ?? source.content;
    const attachments = source.attachments ?? [];
    if (anyStreamActive(this.s)) {
      this.dispatch({
        type: "queue/add",
        convId: conv.id,
        entry: { id: newId(), text: content, attachments, forkAt: source.id },
        now: this.now(),
      });
    } else {
      void this.startTurn(conv.id, content, attachments, false, source.id);
    }
    return "";
  }

  editAndResend(msgId: string, text: string): string {
    const conv = findConversation(this.s, this.s.activeId);
    if (!conv) return "没有正在进行的会话";
    if (!text.trim()) return "内容不能为空";
    return this.resendFrom(msgId, text);
  }

  /** Shows another continuation at a branch point (not while the conversation works). */
  switchBranch(msgId: string, to: number): void {
    this.dispatch({ type: "msg/branch", convId: this.s.activeId, msgId, to });
  }

  /**
   * Puts the files a reply's turn changed back as they were before it;
   * returns why it could not ("" when done). Nothing changes on a refusal.
   */
  async undoFileChanges(msgId: string): Promise<string> {
    const convId = this.s.activeId;
    const m = findConversation(this.s, convId)?.messages.find((x) => x.id === msgId);
    if (!m?.changesTurn || m.changesUndone) return "这条回复没有可以撤销的文件修改";
    try {
      await this.api.UndoTurnChanges(m.changesTurn);
    } catch (e) {
      return errorText(e);
    }
    this.dispatch({ type: "msg/changesUndone", convId, msgId });
    return "";
  }

  /** The replies from an input on whose file changes can still be undone, newest first. */
  undoableAfter(msgId: string): string[] {
    const messages = findConversation(this.s, this.s.activeId)?.messages ?? [];
    const at = messages.findIndex((m) => m.id === msgId);
    if (at < 0) return [];
    return messages
      .slice(at)
      .filter((m) => m.changesTurn && !m.changesUndone)
      .map((m) => m.id)
      .reverse();
  }

  /**
   * Withdraws an input and what follows it; with `undoFiles`, the file
   * changes of those turns are undone first (newest first), and a refusal
   * keeps the conversation as it is and says why.
   */
  async withdrawTurn(msgId: string, undoFiles: boolean): Promise<string> {
    if (undoFiles) {
      for (const id of this.undoableAfter(msgId)) {
        const why = await this.undoFileChanges(id);
        if (why) return why;
      }
    }
    this.withdraw(msgId);
    return "";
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
}
