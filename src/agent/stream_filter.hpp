// Sits between a streamed reply and the user's view: forwards visible text
// and withholds tool-call text ("TOOL:" lines with their JSON, markup call
// blocks) while it is still arriving. One filter per model reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorrin::agent {

// Resumable state of the search for the tag that closes a block.
struct CloseScan {
  size_t pos = 0;
  int depth = 0;
};
// Continues the search over `text` (which only grew since the last call);
// returns the position just after the closing tag, or npos.
size_t scanClose(std::string_view text, CloseScan& state);

class DirectiveFilter {
 public:
  using Forward = std::function<void(const std::string&)>;

  explicit DirectiveFilter(Forward forward) : forward_(std::move(forward)) {}

  // Feeds one streamed delta; may forward zero or more pieces.
  void OnDelta(std::string_view piece);
  // End of the reply: forwards what is left unless it is call text.
  void Flush();

 private:
  void process();
  void trackDirective(std::string_view text);
  void emit(const std::string& text);

  Forward forward_;
  std::string pending_;
  std::string block_;
  CloseScan scan_;  // progress of the close search over block_
  bool in_block_ = false;
  bool in_directive_ = false;
  int depth_ = 0;
};

// Exposed for tests: the closing position just after the tag that closes
// the block starting at text[0], or npos.
size_t dsmlCloseIndex(std::string_view text);
// Where a call block opens in unfinished text, or npos.
size_t dsmlOpenMarker(std::string_view pending);
// A "<" near the end that may still grow into a call tag, or npos.
size_t dsmlPartialMarker(std::string_view pending);

}  // namespace quorrin::agent
