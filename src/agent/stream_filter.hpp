// Sits between a streamed reply and the user's view: forwards visible text
// and withholds tool-call text ("TOOL:" lines with their JSON, markup call
// blocks) while it is still arriving. One filter per model reply.
//
// What is visible is a function of the whole reply, whatever the deltas:
//   - a line that starts (after white space) with "TOOL:" is hidden with
//     the lines its JSON arguments run on over, exactly as the text-call
//     parser reads them;
//   - every markup block the call patterns match is hidden, as the markup
//     parser finds them: invoke blocks, and wrapper blocks (tool_calls,
//     tool_call, function_calls);
//   - a call tag whose block never closes hides the rest of the reply;
//   - everything else is shown, a "TOOL:" in the middle of a line included.
// Text is forwarded as soon as nothing later can hide it: a line start
// waits until it cannot become "TOOL:", and a "<" waits until its tag can
// no longer open a call (the next "<" or ">" settles that) or its block has
// closed. Each delta costs time in proportion to its own length (plus the
// matching of a block once it closes), not to what came before.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorrin::agent {

class DirectiveFilter {
 public:
  using Forward = std::function<void(const std::string&)>;

  explicit DirectiveFilter(Forward forward);
  ~DirectiveFilter();
  DirectiveFilter(const DirectiveFilter&) = delete;
  DirectiveFilter& operator=(const DirectiveFilter&) = delete;

  // Feeds one streamed delta; forwards at most one piece, the visible text
  // settled by it.
  void OnDelta(std::string_view piece);
  // End of the reply: forwards what is left of the visible text. The filter
  // takes no delta after this.
  void Flush();

  struct State;

 private:
  Forward forward_;
  std::unique_ptr<State> state_;
};

}  // namespace quorrin::agent
