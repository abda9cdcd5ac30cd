// Sits between a streamed reply and the user's view: forwards visible text
// and withholds tool-call text while it is still arriving, in every dialect
// the reply scanner knows ("TOOL:" lines, markup blocks, the special-token
// forms of open models). Reasoning that the model wrote into its text goes
// to its own callback. One filter per model reply.
//
// What is visible is a function of the whole reply, whatever the deltas:
// the filter reads the reply through the same scanner as the collecting
// turn, which lets text out only once nothing later can change its fate.
// Each delta costs time in proportion to its own length (plus the reading
// of a call block once it closes), not to what came before.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/reply_scanner.hpp"

namespace quorrin::agent {

class DirectiveFilter {
 public:
  using Forward = std::function<void(const std::string&)>;

  // `known` tells which tools are on offer (forms without markers count
  // only for those), `name_start` which texts may begin their names (see
  // ReplyScanner); `reasoning` receives reasoning written into the text.
  explicit DirectiveFilter(Forward forward, Forward reasoning = {}, KnownTool known = {}, KnownTool name_start = {});
  ~DirectiveFilter();
  DirectiveFilter(const DirectiveFilter&) = delete;
  DirectiveFilter& operator=(const DirectiveFilter&) = delete;

  // Feeds one streamed delta; forwards at most one piece, the visible text
  // settled by it.
  void OnDelta(std::string_view piece);
  // End of the reply: forwards what is left of the visible text. The filter
  // takes no delta after this.
  void Flush();
  // The calls the reply held (complete after Flush).
  std::vector<ParsedCall> Calls() const { return scanner_.calls(); }

 private:
  void emit();

  Forward forward_;
  Forward reasoning_;
  ReplyScanner scanner_;
  ScanOutput out_;  // reused from delta to delta
  bool flushed_ = false;
};

}  // namespace quorrin::agent
