// User-requested compaction: the model writes a working note of the older
// part of the conversation; the caller replaces those messages by it.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent/compress.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Prefix of the summary; SetHistory callers can recognise a compacted note by it, and the outcome
// carries it even when nothing was compacted or the request failed.
constexpr const char* kMarker = "[compacted-history]";

// System prompt of the summarising request. It replaces any system message the kept part of the
// history would have supplied, so the summariser sees only these rules plus the older messages.
constexpr const char* kCompactSystem =
    "You compress a conversation so it can continue in a smaller context.\n\n"
    "Write the summary the way the assistant itself would need it. Preserve, as\n"
    "concretely as the transcript allows:\n\n"
    "- what the user is trying to achieve, and any constraint or preference they stated;\n"
    "- what was decided, and what was rejected and why;\n"
    "- every file path, symbol name, command and number that was mentioned;\n"
    "- what was actually changed, and what was only proposed;\n"
    "- what is still unfinished, failing, or waiting on the user.\n\n"
    "Rules:\n"
    "- Be specific. A name, a path or an error string is worth more than a sentence of\n"
    "  description, because it cannot be recovered by guessing.\n"
    "- Do not invent anything. If something was not established, leave it out.\n"
    "- Do not address the user, do not add commentary, and do not open with a\n"
    "  pleasantry. The text is a working note, not a reply.\n"
    "- Write in the same language the conversation is in.";

constexpr const char* kCompactUser = "Summarize the conversation above into a single working note.";

// Used when keepTurns is zero or negative.
constexpr int kDefaultKeepTurns = 2;
// Only the number shown in the "too short" note; the split itself is decided by the keep count.
constexpr int kMinTurnsNote = 3;

}  // namespace

namespace {

// Shared by both public forms: finds the split point, sends the older part to the model without
// tools, streamed when on_delta is non-null, and fills the outcome from token estimates. Nothing
// in `history` is changed; the caller does the replacement.
CompactionResult compact(llm::Client* client, const ContextPtr& ctx, const std::vector<llm::Message>& history,
                         int keepTurns, const std::function<void(const std::string&)>* on_delta) {
  CompactionResult r;
  r.outcome.Marker = kMarker;
  // Without a client the result has a note and no error, so callers show it as a message rather
  // than a failure.
  if (client == nullptr) {
    r.outcome.Note = "尚未配置模型，无法压缩。";
    return r;
  }
  int keep = keepTurns > 0 ? keepTurns : kDefaultKeepTurns;
  // The keep-th "user" message from the end starts the part that stays.
  std::optional<size_t> split;
  int seen = 0;
  // Counts "user" messages from the end. Example: roles user, assistant, user, assistant, user,
  // assistant (0..5) with keep 2: user at 4 is the first, user at 2 the second, so split is 2,
  // messages 0–1 are summarised and 2–5 are kept.
  for (size_t i = history.size(); i-- > 0;) {
    if (history[i].Role == "user" && ++seen == keep) {
      split = i;
      break;
    }
  }
  // No split, or a split at index 0, leaves nothing older to summarise; before and after estimates
  // are equal so the caller sees zero freed tokens.
  if (!split || *split == 0) {
    r.outcome.Note = fmt::format("对话还不够长，至少需要 {} 轮才能压缩。", kMinTurnsNote);
    r.outcome.TokensBefore = r.outcome.TokensAfter = estimateMessages(history);
    return r;
  }
  const size_t p = *split;

  std::vector<llm::Message> request;
  request.reserve(p + 2);
  request.push_back(llm::Message{"system", kCompactSystem, {}, {}, {}});
  request.insert(request.end(), history.begin(), history.begin() + static_cast<ptrdiff_t>(p));
  request.push_back(llm::Message{"user", kCompactUser, {}, {}, {}});

  std::string summary;
  std::optional<Error> err;
  if (on_delta != nullptr) {
    llm::Observer obs;
    obs.OnDelta = [&](const std::string& piece) {
      summary += piece;
      // An empty std::function may be passed; the piece is still collected into the summary.
      if (*on_delta) (*on_delta)(piece);
    };
    Status st = client->ChatStreamMessagesTools(ctx, request, nullptr, obs);
    if (!st) err = st.error();
  } else {
    llm::ChatResult res = client->ChatMessagesTools(ctx, request, nullptr, {});
    summary = std::move(res.text);
    err = res.error;
  }
  if (err) {
    r.error = Error::wrapped("压缩失败：" + err->text(), *err);
    return r;
  }
  // A reply of white space only counts as empty and is reported as an error, not as a compaction.
  summary = trim(summary);
  if (summary.empty()) {
    r.error = Error("压缩失败：模型返回了空摘要");
    return r;
  }

  CompactionOutcome& o = r.outcome;
  o.Summary = std::string(kMarker) + "\n" + summary;
  o.ReplacedMessages = static_cast<int64_t>(p);
  o.KeptMessages = static_cast<int64_t>(history.size() - p);
  o.TokensBefore = estimateMessages(history);
  // After-size is the summary counted as one "user" message plus the kept messages; e.g. p = 2
  // with six messages gives ReplacedMessages 2 and KeptMessages 4.
  o.TokensAfter = estimateMessage(llm::Message{"user", o.Summary, {}, {}, {}});
  for (size_t i = p; i < history.size(); ++i) o.TokensAfter += estimateMessage(history[i]);
  o.FreedTokens = o.TokensBefore - o.TokensAfter;
  o.Compacted = true;
  return r;
}

}  // namespace

CompactionResult Agent::CompactHistory(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                       int keepTurns) {
  return compact(llm_.get(), ctx, history, keepTurns, nullptr);
}

CompactionResult Agent::CompactHistoryStream(const ContextPtr& ctx, const std::vector<llm::Message>& history,
                                             int keepTurns, const std::function<void(const std::string&)>& on_delta) {
  return compact(llm_.get(), ctx, history, keepTurns, &on_delta);
}

}  // namespace quorrin::agent
