// The `review_changes` tool: the model submits the turn's file changes and
// the user approves them or has them reverted.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "agent/modes.hpp"
#include "tools/args.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// The one input field; parsing failures are tolerated below and only lose this note.
struct ReviewArgs {
  std::string summary;
};
QUORRIN_ARGS(ReviewArgs, summary)

}  // namespace

// Restores the files in `changes` through tools::RevertChanges. Each file's original content comes
// from the change log, and the two callbacks below remove a path or write it atomically.
Status RevertFromChangeLog(const tools::ChangeLog& log, const std::vector<tools::FileChange>& changes) {
  return tools::RevertChanges(
      changes, [&log](const std::string& path) { return log.Original(path); },
      [](const std::string& path) -> Status {
        // A path that is already missing (ENOENT) counts as removed, so the revert still succeeds.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
          return fail(fmt::format("remove {}: {}", path, std::strerror(errno)));
        }
        return {};
      },
      [](const std::string& path, std::string_view data) { return write_file_atomic(path, data); });
}

tools::Tool MakeReviewTool(std::shared_ptr<ChangeReviewer> reviewer, std::shared_ptr<tools::ChangeLog> log) {
  tools::Tool t;
  t.Name = "review_changes";
  t.Description =
      "Submit the files you changed for the user's review. Input is JSON: {\"summary\":\"what changed\"}. Call "
      "this after making edits when review mode is on. The user either approves the changes or rejects them; a "
      "rejection reverts every file and tells you why, so you can revise. Do not call it when nothing changed.";
  // No field is required, so a call with an empty object is accepted.
  t.Schema = tools::ObjectSchema({{"summary", "string", "A short note on what you changed and why."}}, {}, false);
  t.Run = [reviewer, log](const ContextPtr& ctx, const std::string& raw) -> tools::ToolResult {
    // A null reviewer means review mode is off; the tool then answers with an error and touches no
    // file.
    if (!reviewer) return tools::ToolResult::err("review mode is not enabled");
    // Without a change log there are no changes, which the next check reports as an error.
    std::vector<tools::FileChange> changes = log ? log->Changes() : std::vector<tools::FileChange>{};
    if (changes.empty()) return tools::ToolResult::err("nothing to review: no files were changed this turn");
    auto args = tools::Args<ReviewArgs>(raw);
    // Malformed or missing input is not an error here; it only leaves the note out of the
    // rejection message.
    std::string summary = args ? trim(args.value.summary) : std::string();
    ReviewDecision decision = reviewer->ReviewChanges(ctx, changes);
    // Approval leaves the files as edited and reports the count with a rendered summary.
    if (decision.Approve) {
      return tools::ToolResult::ok(
          fmt::format("changes approved ({} file(s)); {}", changes.size(), tools::RenderChangeSummary(changes)));
    }
    // If reverting fails, the log is left untouched, so the same changes stay recorded.
    if (auto st = reviewer->Revert(changes); !st) {
      return tools::ToolResult::err(
          Error::wrap("the changes were rejected but could not be reverted", st.error()));
    }
    // The log is reset only after a successful revert, so a later review does not offer files
    // already restored.
    if (log) log->Reset();
    // Example: with reason "too broad" and summary "renamed x", the text reads "the user rejected
    // these changes; every file has been reverted: too broad (you had noted: renamed x) — revise
    // your approach and try again".
    std::string msg = "the user rejected these changes; every file has been reverted";
    std::string reason = trim(decision.Reason);
    if (!reason.empty()) msg += ": " + reason;
    if (!summary.empty()) msg += " (you had noted: " + summary + ")";
    msg += " — revise your approach and try again";
    // A rejection is returned as a tool error even though the revert itself succeeded.
    return tools::ToolResult::err(std::move(msg));
  };
  return t;
}

}  // namespace quorrin::agent
