// The streaming turn bridge: one page turn becomes one engine run whose
// reports reach the page as "agent:stream" chunks.
#include <algorithm>
#include <atomic>
#include <climits>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app/chunks.hpp"
#include "app/turn_inputs.hpp"
#include "tools/registry.hpp"
#include "tools/todo.hpp"

namespace quorrin::app {

namespace {
// Returned before any journal entry or stream registration is made, so no chunk is emitted for
// this case.
const char* const kNotConfigured = "error: not configured yet (call Configure first)";

// Values outside int range are clamped rather than wrapped: 5000000000 becomes INT_MAX
// (2147483647), and anything below INT_MIN becomes INT_MIN.
int keep_turns(int64_t keep) { return static_cast<int>(std::clamp<int64_t>(keep, INT_MIN, INT_MAX)); }

// Having no agent is not reported as an error: both compaction calls return this outcome with
// Compacted false and a note for the user.
agent::CompactionOutcome compaction_not_configured() {
  agent::CompactionOutcome o;
  o.Note = "尚未配置模型，无法压缩上下文。";
  o.Compacted = false;
  return o;
}
}  // namespace

// The observer shared by Ask and AskStream: every report becomes one chunk
// carrying the stream id.
llm::Observer App::turnObserver(const std::shared_ptr<agent::Agent>& ag, const std::string& id,
                                const ContextPtr& turn) {
  llm::Observer obs;
  obs.OnUsage = [this, id](const llm::Usage& u) { emit(UsageChunk(id, u)); };
  // A step that wrote the todo list is followed by the list.
  auto todos = ag->Tools()->Todos();
  // The exchange stores the current version and returns the previous one in one step. For example,
  // versions 3 then 4 send the list once, and a later step still at 4 sends nothing.
  auto seen = std::make_shared<std::atomic<uint64_t>>(todos->Version());
  obs.OnStep = [this, id, todos, seen](const llm::Step& s) {
    emit(StepChunk(id, s));
    if (uint64_t v = todos->Version(); seen->exchange(v) != v) {
      auto items = todos->Snapshot();
      if (!items.empty()) emit(TodosChunk(id, items));
    }
  };
  obs.OnReasoning = [this, id](const std::string& r) {
    if (!r.empty()) emit(ReasoningChunk(id, r));
  };
  obs.OnCompress = [this, id](const llm::CompressionStats& s) { emit(CompressChunk(id, s)); };
  obs.OnRetry = [this, id](const llm::RetryNotice& r) { emit(RetryChunk(id, r)); };
  // The gate receives the turn's context and the stream id: AskStream passes its child turn
  // context here, Ask passes the app context.
  obs.OnApproval = [this, id, turn](const llm::ApprovalRequest& req) { return approveToolCall(turn, id, req); };
  return obs;
}

std::string App::AskStream(const std::string& id, const std::string& prompt, const std::vector<std::string>& images,
                           const std::vector<PromptFile>& files, const std::vector<HistoryTurn>& history) {
  auto ag = agent();
  if (!ag) return kNotConfigured;
  // A child of the app context, so stopping cancels this turn alone; Register first cancels any
  // operation registered earlier.
  ContextPtr turn = appContext()->child();
  // Clearing the change record here means Changes after the run lists only this turn's files,
  // which is what the undo snapshot is built from.
  ag->Tools()->ResetChanges();
  journal_.Open(id);
  streams_.Register(id, turn);
  llm::Observer obs = turnObserver(ag, id, turn);
  obs.OnDelta = [this, id](const std::string& d) {
    if (!d.empty()) emit(DeltaChunk(id, d));
  };
  // Only AskStream sets OnDelta; in Ask the reply comes back solely as the return value.
  auto result = ag->AskStreamConversation(turn, toHistory(history), composePrompt(prompt, files), toImages(images), obs);

  std::string out;
  // On success the result is empty, and an undo snapshot is kept only when a changes log exists
  // and at least one file changed.
  if (!result.error) {
    auto changes = ag->Tools()->Changes();
    if (auto log = ag->Tools()->ChangesLog(); log && !changes.empty()) undo_.Keep(SnapshotTurn(id, *log, changes));
    emit(DoneChunk(id, changes));
  } else if (is_cancellation(*result.error) || turn->done()) {
    emit(DoneChunk(id));
    out = "canceled";
  } else {
    emit(FailedChunk(id, result.error->text()));
    out = "error: " + result.error->text();
  }
  journal_.Finish(id, out);
  streams_.Release(id);
  // The journal is finished and the registration released first; cancelling last ends any
  // callbacks still hooked to this turn's context, such as a waiting approval.
  turn->cancel();
  return out;
}

std::string App::Ask(const std::string& id, const std::string& prompt, const std::vector<std::string>& images,
                     const std::vector<PromptFile>& files, const std::vector<HistoryTurn>& history) {
  auto ag = agent();
  if (!ag) return kNotConfigured;
  journal_.Open(id);
  // Ask only marks itself active so chunks carry its id. It is not registered, so StopStream does
  // not stop it.
  streams_.MarkActive(id);
  ContextPtr ctx = appContext();
  auto result = ag->AskConversation(ctx, toHistory(history), composePrompt(prompt, files), toImages(images),
                                    turnObserver(ag, id, ctx));
  streams_.Unmark(id);
  // The reply text itself becomes the journal result, which lets a page that lost the call read
  // it.
  std::string out = result.error ? "error: " + result.error->text() : result.text;
  // A page that lost the call finds the reply in the journal.
  journal_.Finish(id, out);
  return out;
}

WithError<std::vector<std::string>> App::UndoTurnChanges(const std::string& streamID) {
  auto record = undo_.Find(streamID);
  if (!record) return {{}, Error("这一轮的文件修改记录已不在（只保留最近的若干轮，程序重启后清空），无法撤销")};
  auto restored = UndoTurn(*record, *policy_);
  // On a refusal or a failed write the record is kept in the store.
  if (!restored) return {{}, restored.error()};
  // Undone once: a second undo would overwrite what came after.
  undo_.Forget(streamID);
  return {std::move(*restored), std::nullopt};
}

std::string App::StopStream() { return streams_.Stop() ? "stopping" : "idle"; }

WithError<agent::CompactionOutcome> App::CompactContextStream(const std::string& id,
                                                              const std::vector<HistoryTurn>& history, int64_t keep) {
  auto ag = agent();
  if (!ag) return {compaction_not_configured(), std::nullopt};
  ContextPtr op = appContext()->child();
  // Stopping cancels `op`, which also ends its timed child; the timeout alone also bounds the run.
  // Both are cancelled afterwards to release them.
  ContextPtr timed = op->with_timeout(timings_.compaction);
  streams_.Register(id, op);
  auto result =
      ag->CompactHistoryStream(timed, toCompactionHistory(history), keep_turns(keep), [this, id](const std::string& d) {
        if (!d.empty()) emit(DeltaChunk(id, d));
      });
  // A compaction ends with exactly one done or failed chunk; unlike AskStream, there is no
  // separate canceled outcome.
  emit(result.error ? FailedChunk(id, result.error->text()) : DoneChunk(id));
  WithError<agent::CompactionOutcome> out{std::move(result.outcome), result.error};
  streams_.Release(id);
  timed->cancel();
  op->cancel();
  return out;
}

WithError<agent::CompactionOutcome> App::CompactContext(const std::vector<HistoryTurn>& history, int64_t keep) {
  auto ag = agent();
  if (!ag) return {compaction_not_configured(), std::nullopt};
  // This compaction is not registered, so only the timeout or the app context can cut it short.
  ContextPtr timed = appContext()->with_timeout(timings_.compaction);
  auto result = ag->CompactHistory(timed, toCompactionHistory(history), keep_turns(keep));
  timed->cancel();
  return {std::move(result.outcome), result.error};
}

std::vector<std::string> App::Tools() {
  std::vector<std::string> out;
  if (auto ag = agent())
    for (const auto& t : ag->Tools()->List(appContext())) out.push_back(t.Name);
  return out;
}

std::vector<ToolInfo> App::ToolCatalog() {
  std::vector<ToolInfo> out;
  if (auto ag = agent())
    for (const auto& t : ag->Tools()->List(appContext()))
      out.push_back(ToolInfo{t.Name, t.Description, t.Provider.empty() ? "builtin" : t.Provider});
  return out;
}

std::vector<std::string> App::ToolProviders() {
  if (auto ag = agent()) return ag->Tools()->ProviderNames();
  return {};
}

}  // namespace quorrin::app
