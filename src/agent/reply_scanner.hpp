// Reads a model's reply text, whole or delta by delta, and splits it into
// what the user sees, the reasoning the model wrote into its text, and the
// tool calls it wrote as text in any of the dialects open models use. The
// collecting turn and the stream filter both read replies through it, so
// they cannot disagree about what is a call.
//
// What it decides depends on the whole reply only, never on how the deltas
// were cut: text is let out as soon as nothing later can change its fate,
// and is held while it may still turn into a call.
//
// The rules, in short:
//   - nothing inside a fenced code block or an inline code span is a call,
//     a reasoning block or a control token;
//   - a "TOOL:" line (with the lines its JSON runs on over) is hidden;
//   - a marked block (a tag or special token that opens a call) is hidden
//     from its opener to its closer when its body reads as that dialect's
//     call; a body that does not is let go and shown; some families' last
//     block may lack its closer at the end of the reply;
//   - a reply that is nothing but a JSON call or a pythonic call list (the
//     forms without markers) is a call only when every name it gives is a
//     tool on offer;
//   - <think>, [THINK], the harmony analysis channel and the thought
//     channel go to the reasoning text; control tokens are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/text_calls.hpp"

namespace quorrin::agent {

// Whether a tool of that name is on offer.
using KnownTool = std::function<bool(std::string_view)>;

struct ScanOutput {
  std::string visible;
  std::string reasoning;
};

class ReplyScanner {
 public:
  // Without `known`, no form without markers counts as a call.
  // `name_start` tells whether a text may begin the name of a tool on
  // offer: a reply's bare first word (a call's name, when a line break and
  // its arguments follow) waits only while it may; without it, while it
  // may be any name.
  explicit ReplyScanner(KnownTool known = {}, KnownTool name_start = {});
  ~ReplyScanner();
  ReplyScanner(const ReplyScanner&) = delete;
  ReplyScanner& operator=(const ReplyScanner&) = delete;

  // Appends the text settled by this delta to `out`.
  void feed(std::string_view piece, ScanOutput& out);
  // End of the reply: settles the rest.
  void finish(ScanOutput& out);
  // The calls found, in order. "TOOL:" line calls are left out when the
  // reply also holds calls of another dialect.
  std::vector<ParsedCall> calls() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

struct ScannedReply {
  std::string visible;
  std::string reasoning;
  std::vector<ParsedCall> calls;
};

// The whole reply read at once.
ScannedReply scanReply(std::string_view text, const KnownTool& known = {});

}  // namespace quorrin::agent
