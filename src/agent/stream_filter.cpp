#include "agent/stream_filter.hpp"

#include <array>

#include "agent/text_calls.hpp"

namespace quorrin::agent {

namespace {

constexpr std::array<std::string_view, 5> kOpenMarkers = {"DSML", "tool_calls", "tool_call",
                                                         "function_calls", "invoke name"};

// What may follow a '<' at the very end while a call tag is being written.
constexpr std::array<std::string_view, 25> kPartialMarkers = {
    "\xEF\xBD\x9C" /* ｜ */, "D", "DS", "DSM", "DSML", "t", "to", "too", "tool", "tool_", "tool_c",
    "tool_ca", "f", "fu", "fun", "func", "function", "function_", "i", "in", "inv", "invo",
    "invok", "invoke", "invoke "};

std::string_view trim_spaces_tabs(std::string_view s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// A closed block that names no call is ordinary markup the model wrote for
// the reader (an HTML tag, a comparison followed by a tag) and stays visible.
bool holdsCallMarker(std::string_view block) {
  for (auto m : kOpenMarkers) {
    if (block.find(m) != std::string_view::npos) return true;
  }
  return looksLikeRawCall(block);
}

}  // namespace

size_t scanClose(std::string_view text, CloseScan& st) {
  for (;;) {
    size_t lt = text.find('<', st.pos);
    if (lt == std::string_view::npos) {
      st.pos = text.size();
      return std::string_view::npos;
    }
    size_t gt = text.find('>', lt);
    if (gt == std::string_view::npos) {
      st.pos = lt;  // this tag is still being written
      return std::string_view::npos;
    }
    st.pos = gt + 1;
    char second = text[lt + 1];  // exists: lt < gt
    if (second == '/') {
      if (--st.depth <= 0) return gt + 1;
    } else if (second == '!' || second == '?') {
      // comments and declarations do not nest
    } else if (text[gt - 1] != '/') {
      ++st.depth;
    }
  }
}

size_t dsmlCloseIndex(std::string_view text) {
  CloseScan st;
  return scanClose(text, st);
}

size_t dsmlOpenMarker(std::string_view pending) {
  // A complete block earlier in the text must not hide an unfinished one
  // after it: once the first candidate turns out closed, look again behind
  // its end. Each marker's next occurrence is remembered, so a long text
  // with many closed blocks is scanned about once per marker.
  constexpr size_t npos = std::string_view::npos;
  std::array<size_t, kOpenMarkers.size()> next;
  for (size_t i = 0; i < kOpenMarkers.size(); ++i) next[i] = pending.find(kOpenMarkers[i]);
  size_t from = 0;
  for (;;) {
    size_t best = npos;
    for (size_t i = 0; i < kOpenMarkers.size(); ++i) {
      for (size_t& at = next[i]; at != npos; at = pending.find(kOpenMarkers[i], at + 1)) {
        size_t lt = at == 0 ? npos : pending.rfind('<', at - 1);
        if (lt == npos || lt < from) {
          if (from == 0) {
            at = npos;  // no '<' before its first occurrence: this marker opens nothing
            break;
          }
          continue;  // prose after a closed block; try the next occurrence
        }
        if (best == npos || lt < best) best = lt;
        break;
      }
    }
    if (best == npos) return best;
    size_t close = dsmlCloseIndex(pending.substr(best));
    if (close == npos) return best;
    from = best + close;
  }
}

size_t dsmlPartialMarker(std::string_view pending) {
  if (pending.empty()) return std::string_view::npos;
  size_t start = pending.size() > 16 ? pending.size() - 16 : 0;
  size_t lt = pending.rfind('<');
  if (lt == std::string_view::npos || lt < start) return std::string_view::npos;
  if (lt == pending.size() - 1) return lt;
  std::string_view rest = pending.substr(lt + 1);
  for (auto m : kPartialMarkers) {
    if (rest.starts_with(m) || m.starts_with(rest)) return lt;
  }
  return std::string_view::npos;
}

void DirectiveFilter::emit(const std::string& text) {
  if (!text.empty() && forward_) forward_(text);
}

void DirectiveFilter::trackDirective(std::string_view text) {
  depth_ += bracketDepth(text);
  in_directive_ = depth_ > 0;
  if (depth_ < 1) depth_ = 0;
}

void DirectiveFilter::OnDelta(std::string_view piece) {
  pending_.append(piece);
  if (in_block_) {
    block_ += pending_;
    pending_.clear();
    size_t close = scanClose(block_, scan_);
    if (close == std::string::npos) return;  // keep withholding
    in_block_ = false;
    scan_ = CloseScan{};
    if (holdsCallMarker(std::string_view(block_).substr(0, close))) {
      pending_ = block_.substr(close);
    } else {
      pending_ = std::move(block_);
    }
    block_.clear();
  }
  process();
}

void DirectiveFilter::process() {
  size_t p = dsmlOpenMarker(pending_);
  if (p == std::string::npos) p = dsmlPartialMarker(pending_);
  if (p != std::string::npos) {
    in_block_ = true;
    scan_ = CloseScan{};
    block_ = pending_.substr(p);
    pending_.resize(p);
  }
  if (pending_.find('<') != std::string::npos) pending_ = removeCallBlocks(pending_);
  if (pending_.empty()) return;

  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(pending_.data() + start, nl + 1 - start);
    if (trim_spaces_tabs(line).starts_with("TOOL:")) {
      trackDirective(directiveArgs(line));
    } else if (in_directive_) {
      trackDirective(line);  // a continuation of a call's JSON
    } else {
      emit(std::string(line));
    }
  }
  pending_.erase(0, start);

  // An unfinished continuation line is judged once it is complete: its
  // brackets cannot be counted reliably while a string is still open.
  if (in_directive_) return;
  std::string_view lead = trim_spaces_tabs(pending_);
  if (std::string_view("TOOL:").starts_with(lead) || lead.starts_with("TOOL:")) return;  // may become a call line
  emit(pending_);
  pending_.clear();
}

void DirectiveFilter::Flush() {
  if (in_directive_) {
    // The rest belongs to a call whose JSON never balanced.
    pending_.clear();
    block_.clear();
    in_block_ = false;
  } else if (in_block_) {
    // An unclosed block is dropped only when it is call text; anything else
    // (a lone comparison sign and the prose after it) is shown after all.
    pending_ = block_ + pending_;
    block_.clear();
    in_block_ = false;
    process();
  }
  bool held_continuation = in_directive_;
  block_.clear();
  in_directive_ = false;
  depth_ = 0;
  if (held_continuation) pending_.clear();
  if (!pending_.empty()) {
    if (!trim_spaces_tabs(pending_).starts_with("TOOL:") && !looksLikeRawCall(pending_)) emit(pending_);
    pending_.clear();
  }
}

}  // namespace quorrin::agent
