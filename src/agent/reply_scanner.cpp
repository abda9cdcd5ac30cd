/*
 * Splits a model's streamed reply into visible text, reasoning and tool calls written in many
 * template dialects. feed appends each piece to the text t and runs a state machine whose mode
 * (prose, fence, reasoning, block, whole, done) picks the next step. A step returns Go to continue
 * or Wait when it needs more text, and pos marks the first byte not yet decided. Only finish, by
 * setting at_end, turns waits on partial markers into decisions. Text goes out through show and
 * think into the ScanOutput passed to that feed or finish call.
 */
#include "agent/reply_scanner.hpp"

#include "agent/reply_scanner_state.hpp"

#include <cstring>

namespace quorrin::agent {

// Stores a scan hint for a marker starting at at: bytes before upto were already looked at.
void ReplyScanner::State::remember(size_t at, size_t upto) {
  hint_at = at;
  hint = upto;
}

// Appends t[a, b) to the visible text. Before the reply's first non-space byte, white space is
// held back instead of shown. It is released just before that byte, and dropped if a hidden call
// comes first, since hideBlock clears held.
void ReplyScanner::State::show(size_t a, size_t b) {
  if (a >= b) return;
  if (reply_start) {
    size_t i = a;
    while (i < b && isSpace(t[i])) ++i;
    held.append(t, a, i - a);
    if (i == b) return;
    out->visible += held;
    held.clear();
    reply_start = false;
    a = i;
  }
  out->visible.append(t, a, b - a);
}

void ReplyScanner::State::think(size_t a, size_t b) {
  if (a < b) out->reasoning.append(t, a, b - a);
}

// True while more text may come and the text from at is a proper prefix of w, such as "[TOOL" at
// the end for "[TOOL_CALLS]"; callers wait on it. Always false after finish.
bool ReplyScanner::State::partialAt(size_t at, std::string_view w) const {
  std::string_view rest = std::string_view(t).substr(at);
  return !at_end && rest.size() < w.size() && w.starts_with(rest);
}

// Steps until one waits. out points at the caller's output only during the run. closer_only starts
// each run cleared and is set again only by a block that waits with nothing but body behind its
// search point.
void ReplyScanner::State::run(ScanOutput& o) {
  closer_only = false;
  out = &o;
  for (;;) {
    Step s = Step::Wait;
    switch (mode) {
      case Mode::Prose: s = prose(); break;
      case Mode::Fence: s = fence(); break;
      case Mode::Reasoning: s = reasoning(); break;
      case Mode::Block: s = block(); break;
      case Mode::Whole: s = whole(); break;
      case Mode::Done: s = Step::Wait; break;
    }
    if (s == Step::Wait) break;
  }
  out = nullptr;
}

// One prose step. Checked in order: commentary left by reasoning, the reply's leading white space,
// line-start forms, and a bare JSON reply. Then the step skips ahead to the next byte in
// kProseStop, and that byte decides what is tried.
ReplyScanner::State::Step ReplyScanner::State::prose() {
  // Set when reasoning ended at assistantcommentary, so a stripped harmony header may follow right
  // here.
  if (commentary_at == pos && pos < t.size()) {
    const int r = strippedCommentary(pos, pos);
    if (r < 0) return Step::Wait;
    commentary_at = npos;
    if (r > 0) return Step::Go;
  }
  if (reply_start) {
    size_t i = pos;
    while (i < t.size() && isSpace(t[i])) {
      if (t[i] == '\n') line_start = true;
      ++i;
    }
    show(pos, i);
    pos = i;
    if (pos >= t.size()) return Step::Wait;
    line_start = true;  // the first text of a reply starts a line
  }
  if (pos >= t.size()) return Step::Wait;
  if (line_start) {
    int r = lineStart();
    if (r < 0) return Step::Wait;
    if (r > 0) return Step::Go;
    line_start = false;
  }
  if (reply_start && (t[pos] == '{' || t[pos] == '[')) {
    if (t[pos] == '[') {
      for (std::string_view w : {"[TOOL_CALLS]", "[THINK]"}) {
        if (partialAt(pos, w)) return Step::Wait;
        if (startsAt(pos, w)) return bracket();
      }
    }
    // Only the first 64 bytes are judged for whether the reply could be bare calls.
    Tri v = viableMarkerless(std::string_view(t).substr(pos, 64));
    // At the end of the text, an undecided start is not a call.
    if (v == Tri::More && at_end) v = Tri::No;
    if (v == Tri::More) return Step::Wait;
    if (v == Tri::Yes) {
      mode = Mode::Whole;
      return Step::Go;
    }
  }
  size_t q = pos;
  const char* d = t.data();
  const size_t n = t.size();
  while (q < n && !kProseStop[static_cast<unsigned char>(d[q])]) ++q;
  static constexpr std::string_view kFunctools = "functools";
  if (q < n && d[q] == '[' && q >= pos + kFunctools.size() &&
      std::string_view(t).substr(q - kFunctools.size(), kFunctools.size()) == kFunctools) {
    // Phi-4-mini's calls may follow text on their line.
    const size_t from = q - kFunctools.size();
    show(pos, from);
    pos = from;
    return beginBlock(Kind::JsonValue, from, q, q, false);
  }
  if (q >= n) {
    // The trailing bytes counted by wordStartHeld stay unshown, so a later piece can still make
    // them part of something else.
    if (!at_end) q -= wordStartHeld(std::string_view(t).substr(pos, q - pos));
    show(pos, q);
    pos = q;
    return Step::Wait;
  }
  show(pos, q);
  pos = q;
  switch (t[q]) {
    case '\n':
      show(q, q + 1);
      pos = q + 1;
      line_start = true;
      return Step::Go;
    case '`': return inlineCode();
    case '<': return angle();
    case '>': {
      // Functionary's later calls follow text on their line.
      if (q != tag_close && partialAt(q, ">>>")) return Step::Wait;
      if (q != tag_close && startsAt(q, ">>>")) {
        const int r = functionary(q, q);
        if (r < 0) return Step::Wait;
        if (r > 0) return Step::Go;
      }
      letProse(q + 1);
      return Step::Go;
    }
    default: return bracket();
  }
}

// Shows everything from pos up to upto and moves pos there.
void ReplyScanner::State::letProse(size_t upto) {
  show(pos, upto);
  pos = upto;
}

// Checks the forms that open only at a line start, after its leading white space. It returns 1
// when one took over, -1 to wait for text, and 0 when none applies and prose goes on. Leading
// bytes are decoded as UTF-8 runes, so Unicode spaces count as indent; a rune cut by the piece end
// waits.
int ReplyScanner::State::lineStart() {
  size_t p = pos;
  // White space as trim sees it, Unicode spaces included.
  while (p < t.size() && t[p] != '\n') {
    if (t[p] > ' ' && t[p] < 0x7F) break;  // printable ASCII: no space, no need to decode
    const size_t n = runeLength(t[p]);
    if (p + n > t.size()) {
      if (!at_end) return -1;
      break;
    }
    if (!trim_view(std::string_view(t).substr(p, n)).empty()) break;
    p += n;
  }
  // Only white space so far: more text decides.
  if (p >= t.size()) return at_end ? 0 : -1;
  static constexpr std::string_view kForms[] = {"TOOL:", ">>>", "functools[", "```", "~~~"};
  // The bare harmony words are worth waiting for only where replyOpening could apply.
  if (reply_start && known) {
    for (auto w : {std::string_view("analysis"), std::string_view("commentary")}) {
      if (partialAt(p, w)) return -1;
    }
  }
  for (auto w : kForms) {
    if (partialAt(p, w)) return -1;
  }
  if (startsAt(p, "TOOL:")) {
    beginBlock(Kind::ToolLine, pos, p + 5, p + 5, false);
    return 1;
  }
  if (startsAt(p, "functools[")) {
    beginBlock(Kind::JsonValue, pos, p + 9, p + 9, false);
    return 1;
  }
  if (startsAt(p, ">>>")) {
    const int r = functionary(p, pos);
    if (r != 0) return r;
  }
  if (reply_start && known) {
    const int r = replyOpening(p);
    if (r != 0) return r;
  }
  // A fence needs three or more backticks or tildes with at most three bytes before them; the
  // run's character and length are kept to match the closing fence.
  if ((t[p] == '`' || t[p] == '~') && p - pos <= 3) {
    size_t e = p;
    while (e < t.size() && t[e] == t[p]) ++e;
    if (e >= t.size() && !at_end) return -1;
    if (e - p >= 3) {
      fence_char = t[p];
      fence_len = e - p;
      show(pos, e);
      pos = e;
      fence_mid_line = true;
      mode = Mode::Fence;
      return 1;
    }
  }
  return 0;
}

// Reads >>>name and a newline. >>>all hides the marker line and lets the text after it show. A
// plausible name followed by { opens a JSON value block under that name, hidden from hide_from.
// Returns 1, -1 or 0 as lineStart does; with no newline yet, it waits only while the header is
// shorter than kMaxTag.
int ReplyScanner::State::functionary(size_t p, size_t hide_from) {
  // >>>N, a line break and the arguments; ">>>all" says plain text follows.
  const size_t nl = t.find('\n', resume(p, p));
  if (nl == npos) {
    if (!at_end && t.size() - p < kMaxTag) {
      remember(p, t.size());
      return -1;
    }
    return 0;
  }
  std::string name = trim(std::string_view(t).substr(p + 3, nl - p - 3));
  if (name == "all") {
    // Text before hide_from is shown; the rest, up to the newline, is skipped.
    show(pos, hide_from);
    pos = nl + 1;
    return 1;
  }
  size_t b = nl + 1;
  while (b < t.size() && isSpace(t[b])) ++b;
  if (b >= t.size() && !at_end) return -1;
  if (!dialect::plausibleName(name) || b >= t.size() || t[b] != '{') return 0;
  show(pos, hide_from);
  pos = hide_from;
  beginBlock(Kind::JsonValue, hide_from, nl + 1, nl + 1, false);
  blk.value_name = std::move(name);
  return 1;
}

namespace {

// Bytes a bare tool name may hold, dots, colons and slashes included.
bool nameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' || c == '/';
}

}  // namespace

int ReplyScanner::State::replyOpening(size_t p) {
  // Servers that drop special tokens leave the first words of some
  // templates' replies bare: Functionary's first call "N\n{...}" (its
  // ">>>" belongs to the prompt) and "all\n" before text, harmony's
  // "analysis..." and "commentary to=functions.N json{...}". Each counts
  // only where nothing else reads that way: a tool on offer, or a word
  // glued to the text after it.
  if (startsAt(p, "analysis")) {
    if (p + 8 >= t.size()) return at_end ? 0 : -1;
    // A letter right after analysis shows the word lost its token, as in analysisWe need...; that
    // text is reasoning until assistantfinal or assistantcommentary.
    if (!std::isalpha(static_cast<unsigned char>(t[p + 8]))) return 0;
    pos = p + 8;
    reason_end = {{"assistantfinal"}, {"assistantcommentary"}};
    mode = Mode::Reasoning;
    return 1;
  }
  if (startsAt(p, "commentary")) return strippedCommentary(p + 10, pos);
  size_t e = p;
  while (e < t.size() && nameByte(t[e])) ++e;
  if (e >= t.size()) {
    const std::string_view w = std::string_view(t).substr(p, e - p);
    // While the first word still runs to the end of the text, waits only if the word is at most
    // 128 bytes and could still become a tool name or all; with no name_start set, any word
    // qualifies.
    const bool may = e - p <= 128 && (!name_start || name_start(w) || std::string_view("all").starts_with(w));
    return !at_end && may ? -1 : 0;
  }
  if (t[e] != '\n' || e == p) return 0;
  const std::string_view name = std::string_view(t).substr(p, e - p);
  if (name == "all") {
    pos = e + 1;
    return 1;
  }
  size_t b = e + 1;
  while (b < t.size() && isSpace(t[b])) ++b;
  if (b >= t.size() && !at_end) return -1;
  // The name must be both plausible and a tool on offer.
  if (b >= t.size() || t[b] != '{' || !dialect::plausibleName(name) || !known(name)) return 0;
  beginBlock(Kind::JsonValue, pos, e + 1, e + 1, false);
  blk.value_name = std::string(name);
  return 1;
}

int ReplyScanner::State::strippedCommentary(size_t at, size_t hide_from) {
  // " to=functions.N", an optional "json", then the arguments object.
  size_t i = at;
  while (i < t.size() && t[i] == ' ') ++i;
  if (partialAt(i, "to=")) return -1;
  if (!startsAt(i, "to=")) return 0;
  i += 3;
  const size_t name_from = i;
  while (i < t.size() && nameByte(t[i])) ++i;
  const size_t name_end = i;
  while (i < t.size() && t[i] == ' ') ++i;
  if (partialAt(i, "json")) return -1;
  if (startsAt(i, "json")) i += 4;
  while (i < t.size() && isSpace(t[i])) ++i;
  // Waits only while the header read so far is within kMaxHeader bytes of at.
  if (i >= t.size()) return !at_end && i - at <= kMaxHeader ? -1 : 0;
  if (t[i] != '{') return 0;
  std::string_view name = std::string_view(t).substr(name_from, name_end - name_from);
  // The functions. prefix goes: to=functions.get_time json{ names get_time.
  if (name.starts_with("functions.")) name.remove_prefix(10);
  // "<|constrain|>json" glued to the name lost its token, not its word.
  if (!known(name) && name.ends_with("json") && known(name.substr(0, name.size() - 4))) {
    name.remove_suffix(4);
  }
  if (!dialect::plausibleName(name) || !known(name)) return 0;
  beginBlock(Kind::JsonValue, hide_from, i, i, false);
  blk.value_name = std::string(name);
  return 1;
}

ReplyScanner::State::Step ReplyScanner::State::inlineCode() {
  const size_t q = pos;
  size_t e = q;
  while (e < t.size() && t[e] == '`') ++e;
  if (e >= t.size() && !at_end) return Step::Wait;
  const size_t k = e - q;
  // The span closes with a run of exactly as many backticks on the same
  // line; without one the backticks are plain text.
  size_t i = resume(q, e);
  // The closing run is looked for only within kMaxCodeSpan bytes. Past that, or with no closing
  // run before the line ends, only the opening run is shown and scanning resumes after it. A
  // matched span is shown whole, so markers inside it are never read.
  const size_t cap = e + kMaxCodeSpan;
  while (i < t.size() && t[i] != '\n' && i < cap) {
    if (t[i] != '`') {
      ++i;
      continue;
    }
    size_t r = i;
    while (r < t.size() && t[r] == '`') ++r;
    if (r >= t.size() && !at_end) {
      remember(q, i);
      return Step::Wait;
    }
    if (r - i == k) {
      letProse(r);
      return Step::Go;
    }
    i = r;
  }
  if (i >= t.size() && i < cap && !at_end) {
    remember(q, i);
    return Step::Wait;
  }
  letProse(e);
  return Step::Go;
}

// [THINK] starts reasoning that ends at [/THINK], and a stray [/THINK] is dropped. [TOOL_CALLS]
// opens a JSON block when [ or { follows, and the named form otherwise. Any other [ is shown as
// one byte.
ReplyScanner::State::Step ReplyScanner::State::bracket() {
  const size_t q = pos;
  for (std::string_view w : {"[TOOL_CALLS]", "[THINK]", "[/THINK]"}) {
    if (partialAt(q, w)) return Step::Wait;
    if (!startsAt(q, w)) continue;
    if (w == "[THINK]") {
      pos = q + w.size();
      reason_end = {{"[/THINK]"}};
      mode = Mode::Reasoning;
    } else if (w == "[/THINK]") {
      pos = q + w.size();
    } else {
      size_t b = q + w.size();
      while (b < t.size() && isSpace(t[b])) ++b;
      if (b >= t.size() && !at_end) return Step::Wait;
      const bool list = b < t.size() && (t[b] == '[' || t[b] == '{');
      beginBlock(list ? Kind::JsonValue : Kind::MistralNamed, q, q + w.size(), q + w.size(), false);
    }
    return Step::Go;
  }
  letProse(q + 1);
  return Step::Go;
}

// Reads a tag from < to the next > within kMaxTag bytes and dispatches on it: reasoning openers,
// turn and channel headers, each dialect's call openers, and control tokens, which are dropped
// unseen. For anything else only the < is shown and scanning goes on after it, so tags in prose
// stay visible.
ReplyScanner::State::Step ReplyScanner::State::angle() {
  const size_t q = pos;
  const size_t limit = std::min(t.size(), q + 1 + kMaxTag);
  size_t g = resume(q, q + 1);
  while (g < limit && t[g] != '>' && t[g] != '<') ++g;
  if (g >= limit) {
    // Waits while an unfinished tag could still close within kMaxTag bytes.
    if (!at_end && limit == t.size() && t.size() - q <= kMaxTag) {
      remember(q, g);
      return Step::Wait;
    }
    // At the end, an unfinished tag that looks like a call is hidden with all text after it.
    if (at_end && limit == t.size() && callLooking(std::string_view(t).substr(q))) {
      pos = t.size();  // a call tag cut off by the end of the reply
      return Step::Go;
    }
    letProse(q + 1);
    return Step::Go;
  }
  if (t[g] != '>') {
    letProse(q + 1);
    return Step::Go;
  }
  const size_t te = g + 1;
  const std::string_view tag = std::string_view(t).substr(q, te - q);

  if (tag == "<think>") {
    pos = te;
    reason_end = {{"</think>"}};
    mode = Mode::Reasoning;
    return Step::Go;
  }
  if (tag == "<|channel>") {
    // Gemma's channels: "thought" is reasoning, any other is dropped.
    if (partialAt(te, "thought")) return Step::Wait;
    pos = te;
    if (startsAt(te, "thought")) {
      pos = te + 7;
      reason_end = {{"<channel|>"}};
      mode = Mode::Reasoning;
    }
    return Step::Go;
  }
  if (tag == "<|turn>" || tag == "<|im_start|>" || tag == "<start_of_turn>") {
    // A turn header: the token and the role on its line.
    const size_t nl = t.find('\n', te);
    if (nl == npos && !at_end && t.size() - te < 32) return Step::Wait;
    pos = te;
    // The role line is dropped only for model or assistant within 32 bytes; other roles stay
    // visible.
    if (nl != npos && nl - te < 32) {
      std::string_view role = std::string_view(t).substr(te, nl - te);
      if (role == "model" || role == "assistant") pos = nl + 1;
    }
    return Step::Go;
  }
  if (tag == "<|start|>" || tag == "<|channel|>") return harmonyHeader(q, te);
  if (tag == "<|python_tag|>") return beginBlock(Kind::PythonTag, q, te, te, true);
  if (tag == "<|python_start|>") return beginBlock(Kind::PythonStart, q, te, te, true);
  if (tag == "<｜tool▁calls▁begin｜>") return beginBlock(Kind::DeepSeek, q, te, te, true);
  // Single-call tokens, unlike section tokens, keep the opener in the body (body_from is q), so
  // the parser reads it.
  if (tag == "<｜tool▁call▁begin｜>") return beginBlock(Kind::DeepSeek, q, te, q, true);
  if (tag == "<|tool_calls_section_begin|>" || tag == "<|tool_call_section_begin|>") {
    return beginBlock(Kind::Kimi, q, te, te, true);
  }
  if (tag == "<|tool_call_begin|>") return beginBlock(Kind::Kimi, q, te, q, true);
  if (tag == "<|tool_call|>") return beginBlock(Kind::JsonValue, q, te, te, true);
  if (tag == "<|tool_call>") return beginBlock(Kind::Gemma, q, te, te, true);
  if (tag.starts_with("<function=")) return beginBlock(Kind::Function, q, te, q, false);
  if (!tag.starts_with("</")) {
    re2::StringPiece in(tag.data(), tag.size());
    // The substring test spares the regex match on most tags.
    if (tag.find("invoke") != npos && RE2::PartialMatch(in, invokeOpen())) {
      return beginBlock(Kind::Invoke, q, te, q, false);
    }
    if (hasWrapperWord(tag) && !controlToken(tag)) return beginBlock(Kind::Wrapper, q, te, te, false);
  }
  if (tag == "</think>" || tag == "<channel|>" || controlToken(tag)) {
    pos = te;  // a control token, or the end of reasoning whose start the template wrote
    return Step::Go;
  }
  tag_close = te - 1;  // this ">" ends a tag: no ">>>" starts there
  letProse(q + 1);
  return Step::Go;
}

// Reads <|start|>… or <|channel|>… up to <|message|>, within kMaxHeader bytes. A to= recipient
// makes the message a call to that name, with functions. dropped. An analysis channel makes it
// reasoning. Any other header is dropped and its message shown.
ReplyScanner::State::Step ReplyScanner::State::harmonyHeader(size_t q, size_t te) {
  static constexpr std::string_view kMessage = "<|message|>";
  // Keyed by the header's start, not by the "<" (whose key is the tag's).
  const size_t from = resume(te, te);
  const size_t m = std::string_view(t).substr(0, std::min(t.size(), q + kMaxHeader + kMessage.size())).find(kMessage, from);
  if (m == npos || m - q > kMaxHeader) {
    if (!at_end && t.size() - q <= kMaxHeader) {
      // The next search resumes where a <|message|> cut by the piece end could begin.
      remember(te, std::max(te, t.size() >= kMessage.size() ? t.size() - kMessage.size() + 1 : 0));
      return Step::Wait;
    }
    pos = te;  // only the token goes
    return Step::Go;
  }
  std::string_view header = std::string_view(t).substr(q, m - q);
  std::string channel;
  if (const size_t c = header.find("<|channel|>"); c != npos) {
    size_t b = c + 11, e = b;
    while (e < header.size() && (std::isalnum(static_cast<unsigned char>(header[e])) || header[e] == '_')) ++e;
    channel = std::string(header.substr(b, e - b));
  }
  std::string recipient;
  if (const size_t r = header.find("to="); r != npos) {
    size_t b = r + 3, e = b;
    while (e < header.size() && !isSpace(header[e]) && header[e] != '<') ++e;
    recipient = std::string(header.substr(b, e - b));
  }
  const size_t body = m + kMessage.size();
  if (!recipient.empty()) {
    beginBlock(Kind::Harmony, q, body, body, true);
    blk.value_name = recipient.starts_with("functions.") ? recipient.substr(10) : recipient;
    return Step::Go;
  }
  pos = body;
  if (channel == "analysis") {
    // The header tokens are not consumed, so prose reads the next header itself.
    reason_end = {{"<|end|>"}, {"<|return|>"}, {"<|start|>", false}, {"<|channel|>", false}, {"<|call|>"}};
    mode = Mode::Reasoning;
  }
  return Step::Go;
}

// Inside a fenced block all text is shown as it is, line by line. A line closes the block only
// when it has at most three spaces of indent, a run of the fence character at least as long as the
// opener's, and nothing but white space after it.
ReplyScanner::State::Step ReplyScanner::State::fence() {
  while (pos < t.size()) {
    if (fence_mid_line) {
      const size_t nl = t.find('\n', pos);
      if (nl == npos) {
        show(pos, t.size());
        pos = t.size();
        return Step::Wait;
      }
      show(pos, nl + 1);
      pos = nl + 1;
      fence_mid_line = false;
      continue;
    }
    // A line start: the closing fence, or a line of the block.
    size_t p = pos;
    while (p < t.size() && p - pos < 4 && t[p] == ' ') ++p;
    size_t e = p;
    while (e < t.size() && t[e] == fence_char) ++e;
    if (e >= t.size() && !at_end) return Step::Wait;
    fence_mid_line = true;
    if (p - pos <= 3 && e - p >= fence_len) {
      size_t nl = t.find('\n', e);
      if (nl == npos && !at_end) return Step::Wait;
      const size_t stop = nl == npos ? t.size() : nl + 1;
      if (!trim_view(std::string_view(t).substr(e, stop - e)).empty()) continue;  // content
      show(pos, stop);
      pos = stop;
      mode = Mode::Prose;
      line_start = true;
      fence_mid_line = false;
      return Step::Go;
    }
  }
  return Step::Wait;
}

// Returns the first position at or after from where any closer matches, with its index; at one
// position the earlier closer in the list wins. Without a shared first byte only < and [ are
// tried, so there every closer must start with one of them.
std::pair<size_t, size_t> ReplyScanner::State::findCloser(const std::vector<Closer>& closers, size_t from) const {
  const char* d = t.data();
  const size_t n = t.size();
  if (closers.empty() || from >= n) return {npos, 0};
  // The closers of a kind all start with the same byte: memchr finds the
  // places worth a look.
  const char first = closers[0].text[0];
  bool one_first = true;
  for (const auto& c : closers) one_first = one_first && c.text[0] == first;
  for (size_t at = from; at < n; ++at) {
    if (one_first) {
      const void* p = std::memchr(d + at, first, n - at);
      if (p == nullptr) break;
      at = static_cast<size_t>(static_cast<const char*>(p) - d);
    }
    const char c = d[at];
    if (!one_first && c != '<' && c != '[') continue;
    const size_t room = n - at;
    for (size_t i = 0; i < closers.size(); ++i) {
      const std::string_view w = closers[i].text;
      if (w.size() <= room && w[0] == c && std::memcmp(d + at, w.data(), w.size()) == 0) return {at, i};
    }
  }
  return {npos, 0};
}

// Returns the first position among the last keep bytes, not before from, where the rest of the
// text is a proper prefix of a closer; otherwise it returns the end. A later search starts there.
// With closer </x> and text ending a</, keep is 3 and the search resumes at the <.
size_t ReplyScanner::State::closerTail(const std::vector<Closer>& closers, size_t from, size_t keep) const {
  // Only where the tail is the start of a closer can later text complete
  // one; the rest of the tail need not be read again.
  const size_t n = t.size();
  for (size_t s = std::max(from, n > keep ? n - keep : 0); s < n; ++s) {
    const std::string_view rest(t.data() + s, n - s);
    for (const auto& w : closers) {
      if (w.text[0] == t[s] && rest.size() < w.text.size() && w.text.starts_with(rest)) return s;
    }
  }
  return n;
}

// At least 1, so keep (this minus one) never wraps below zero.
size_t ReplyScanner::State::longest(const std::vector<Closer>& closers) {
  size_t n = 1;
  for (const auto& c : closers) n = std::max(n, c.text.size());
  return n;
}

// Sends text to reasoning up to one of reason_end's closers. Without one, all but the last
// longest-1 bytes go out, since those may start a closer. reason_scan keeps where a partial closer
// may begin, for the next run that starts at the same pos. A consumed closer is skipped, and one
// left unconsumed is read by prose.
ReplyScanner::State::Step ReplyScanner::State::reasoning() {
  auto [at, which] = findCloser(reason_end, reason_at == pos ? reason_scan : pos);
  if (at == npos) {
    const size_t keep = at_end ? 0 : longest(reason_end) - 1;
    const size_t upto = t.size() > pos + keep ? t.size() - keep : pos;
    think(pos, upto);
    pos = upto;
    reason_at = pos;
    reason_scan = closerTail(reason_end, pos, keep);
    if (at_end) mode = Mode::Done;
    return Step::Wait;
  }
  think(pos, at);
  pos = at + (reason_end[which].consumed ? reason_end[which].text.size() : 0);
  // The bare harmony form: a stripped commentary header may follow.
  if (reason_end[which].text == "assistantcommentary") commentary_at = pos;
  mode = Mode::Prose;
  return Step::Go;
}


// known decides whether a name is a tool on offer; name_start, when set, decides whether a partial
// word can still begin one.
ReplyScanner::ReplyScanner(KnownTool known, KnownTool name_start) : s_(std::make_unique<State>()) {
  s_->known = std::move(known);
  s_->name_start = std::move(name_start);
}

ReplyScanner::~ReplyScanner() = default;

// Appends a piece and scans it. Two shortcuts skip run: a block waiting only for its closer, and
// mid-line prose with nothing pending. Both need a piece with no byte that could start a marker.
// Pieces after finish are ignored.
void ReplyScanner::feed(std::string_view piece, ScanOutput& out) {
  if (s_->at_end || piece.empty()) return;
  if (s_->closer_only && std::none_of(piece.begin(), piece.end(), [](char c) { return c == '<' || c == '['; })) {
    // A block waits for its closer and all it read so far is body: text
    // that cannot start one only moves the search on.
    s_->t.append(piece);
    s_->blk.search_from = s_->t.size();
    return;
  }
  State& s = *s_;
  if (s.mode == State::Mode::Prose && s.pos == s.t.size() && !s.reply_start && !s.line_start &&
      std::none_of(piece.begin(), piece.end(), [](char c) { return kProseStop[static_cast<unsigned char>(c)]; }) &&
      wordStartHeld(piece) == 0) {
    // Mid-line prose with nothing pending, and no byte that could start
    // anything else: the piece is shown as it is.
    s.t.append(piece);
    s.pos = s.t.size();
    out.visible.append(piece);
    return;
  }
  s.t.append(piece);
  s.run(out);
}

void ReplyScanner::finish(ScanOutput& out) {
  if (s_->at_end) return;
  s_->finish(out);
}

// TOOL: lines are a fallback: when any other form gave a call they are left out, and the rest keep
// the order they were found in.
std::vector<ParsedCall> ReplyScanner::calls() const {
  bool other = false;
  for (const auto& f : s_->found) other = other || !f.tool_line;
  std::vector<ParsedCall> out;
  for (const auto& f : s_->found) {
    if (other && f.tool_line) continue;
    out.push_back(f.call);
  }
  return out;
}

// Scans a whole reply with one feed and finish; the calls are read after finish.
ScannedReply scanReply(std::string_view text, const KnownTool& known) {
  ReplyScanner s(known);
  ScanOutput out;
  s.feed(text, out);
  s.finish(out);
  return ScannedReply{std::move(out.visible), std::move(out.reasoning), s.calls()};
}

}  // namespace quorrin::agent
