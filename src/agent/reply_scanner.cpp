#include "agent/reply_scanner.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "agent/dialects.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

constexpr size_t npos = std::string::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t runeLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// Longest tag text read after a "<" before it counts as prose.
constexpr size_t kMaxTag = 256;
// Longest inline code span: a backtick with no partner within it is text.
constexpr size_t kMaxCodeSpan = 1024;
// Longest harmony header (from <|start|> or <|channel|> to <|message|>).
constexpr size_t kMaxHeader = 512;

// Where a marker-less call could only begin: the reply so far must start
// like {"name"... or [name(... . Yes, No, or More to decide.
enum class Tri { Yes, No, More };

Tri viableObject(std::string_view s, size_t at) {
  while (at < s.size() && isSpace(s[at])) ++at;
  if (at >= s.size()) return Tri::More;
  if (s[at] != '"') return Tri::No;
  ++at;
  const size_t q = s.find('"', at);
  std::string_view key = s.substr(at, q == npos ? npos : q - at);
  for (std::string_view k : {"name", "function", "type"}) {
    if (q == npos ? k.starts_with(key) : k == key) return q == npos ? Tri::More : Tri::Yes;
  }
  return Tri::No;
}

Tri viableMarkerless(std::string_view s) {
  if (s.empty()) return Tri::More;
  if (s[0] == '{') return viableObject(s, 1);
  if (s[0] != '[') return Tri::No;
  size_t at = 1;
  while (at < s.size() && isSpace(s[at])) ++at;
  if (at >= s.size()) return Tri::More;
  if (s[at] == '{') return viableObject(s, at + 1);
  if (!(std::isalpha(static_cast<unsigned char>(s[at])) || s[at] == '_')) return Tri::No;
  while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_' || s[at] == '.')) ++at;
  while (at < s.size() && isSpace(s[at])) ++at;
  if (at >= s.size()) return Tri::More;
  return s[at] == '(' ? Tri::Yes : Tri::No;
}

// The families of call blocks and how each one ends.
enum class Kind {
  ToolLine,      // TOOL:name {json}, over lines while the JSON is open
  Wrapper,       // <tool_call>, <minimax:tool_call>, <function_calls>, DSML...
  Invoke,        // <invoke name="...">...</invoke> without a wrapper
  Function,      // <function=N>...</function>
  JsonValue,     // <|tool_call|>[...], functools[...], >>>N\n{...}, [TOOL_CALLS][...]
  MistralNamed,  // [TOOL_CALLS]N[ARGS]{...}
  DeepSeek,      // <｜tool▁calls▁begin｜>...<｜tool▁calls▁end｜>
  Kimi,          // <|tool_calls_section_begin|>...<|tool_calls_section_end|>
  Harmony,       // <|channel|>commentary to=functions.N ... <|message|>{...}<|call|>
  Gemma,         // <|tool_call>call:N{...}<tool_call|>
  PythonTag,     // <|python_tag|>{...}; {...}  (to the end of the reply)
  PythonStart,   // <|python_start|>[f(...)]<|python_end|>
};

struct Closer {
  std::string_view text;
  bool consumed = true;  // hidden with the block, or left to what follows
};

const std::vector<Closer>& closersOf(Kind k) {
  static const std::vector<Closer> kNone;
  static const std::vector<Closer> kFunction = {{"</function>"}};
  static const std::vector<Closer> kDeepSeek = {{"<｜tool▁calls▁end｜>"}};
  static const std::vector<Closer> kKimi = {{"<|tool_calls_section_end|>"}, {"<|tool_call_section_end|>"}};
  static const std::vector<Closer> kHarmony = {
      {"<|call|>"}, {"<|end|>"}, {"<|return|>"}, {"<|start|>", false}, {"<|channel|>", false}};
  static const std::vector<Closer> kGemma = {{"<tool_call|>"}};
  static const std::vector<Closer> kPythonTag = {{"<|eom_id|>"}, {"<|eot_id|>"}};
  static const std::vector<Closer> kPythonStart = {{"<|python_end|>"}};
  switch (k) {
    case Kind::Function: return kFunction;
    case Kind::DeepSeek: return kDeepSeek;
    case Kind::Kimi: return kKimi;
    case Kind::Harmony: return kHarmony;
    case Kind::Gemma: return kGemma;
    case Kind::PythonTag: return kPythonTag;
    case Kind::PythonStart: return kPythonStart;
    default: return kNone;
  }
}

// Blocks whose body is read past a leading JSON value before looking for
// the closer, so a closer inside a JSON string does not end them.
bool jsonAware(Kind k) { return k == Kind::Wrapper || k == Kind::Function || k == Kind::Harmony; }

struct Block {
  Kind kind = Kind::Wrapper;
  size_t hide_from = 0;    // start of the hidden text
  size_t opener_end = 0;   // just after the opener
  size_t body_from = 0;    // where the body the dialect reads starts
  bool opener_is_token = false;  // a control token: hidden even when let go
  size_t search_from = 0;  // the closer is searched from here
  size_t clean_from = 0;   // no closer of the kind at all from here on
  // JSON-aware bodies: the leading JSON value, read up to `json_pos`.
  int json_state = 0;  // 0 unknown, 1 reading, 2 done or none
  size_t json_pos = 0;
  BracketScanner json;
  // ToolLine: the line being read and the arguments so far.
  bool first_line = true;
  std::string tool_name;
  std::string tool_args;
  // JsonValue from ">>>N": the name the body belongs to.
  std::string value_name;
};

struct Found {
  ParsedCall call;
  bool tool_line = false;
};

const RE2& invokeOpen() {
  static const RE2 re(R"re(invoke\s+name\s*=\s*["'])re");
  return re;
}

// Tag text that names a call in one of the spellings the markup uses.
bool callLooking(std::string_view tag) {
  if (tag.find("DSML") != npos || tag.find("tool_call") != npos || tag.find("function_calls") != npos) return true;
  re2::StringPiece in(tag.data(), tag.size());
  static const RE2 re(R"re(invoke\s+name)re");
  return RE2::PartialMatch(in, re);
}

// The start of a body that can only be call markup (an element, JSON),
// as opposed to prose that happens to follow a tag.
bool looksLikeCallBody(std::string_view b) {
  return b.empty() || b.front() == '<' || b.front() == '{' || b.front() == '[' || b.find("<arg_key>") != npos ||
         b.find("<parameter") != npos;
}

bool hasWrapperWord(std::string_view tag) {
  return tag.find("tool_call") != npos || tag.find("function_calls") != npos;
}

// Call names never contain quotes or opening brackets; prose that mentions
// the protocol usually does ("TOOL: (name)", "TOOL:`read`").
bool nameLooksLikeProse(std::string_view name) {
  static constexpr std::string_view kBad[] = {"\"", "'", "`", "\xEF\xBC\x88" /* （ */, "(", "\xE3\x80\x90" /* 【 */};
  for (auto b : kBad) {
    if (name.find(b) != npos) return true;
  }
  return false;
}

// A special token written as a tag: <|word|>, <｜...｜>, <|word>, <word|>.
bool controlToken(std::string_view tag) {
  if (tag.starts_with("<｜") && tag.ends_with("｜>")) return true;
  std::string_view in = tag.substr(1, tag.size() - 2);
  if (in.starts_with("|")) in.remove_prefix(1);
  else if (!in.ends_with("|")) return in == "end_of_turn" || in == "start_of_turn" || in == "eos";
  if (in.ends_with("|")) in.remove_suffix(1);
  if (in.empty()) return false;
  for (char c : in) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace

struct ReplyScanner::State {
  enum class Mode { Prose, Fence, Reasoning, Block, Whole, Done };
  enum class Step { Wait, Go };

  KnownTool known;
  std::string t;
  size_t pos = 0;
  bool at_end = false;
  Mode mode = Mode::Prose;
  bool line_start = true;
  bool reply_start = true;  // nothing but white space shown so far
  std::string held;         // leading white space, shown with the first text
  // A decision waiting at `hint_at` has read up to `hint`.
  size_t hint_at = npos;
  size_t hint = 0;
  // Fence
  char fence_char = '`';
  size_t fence_len = 0;
  bool fence_mid_line = false;
  // Reasoning
  std::vector<Closer> reason_end;
  Block blk;
  // At the end of the reply: no closer of a kind of block exists from here
  // on, so a later block of that kind need not look again (many openers
  // that never close would otherwise cost the square of their number).
  std::array<size_t, 16> dead_from;
  std::array<bool, 16> failed_unclosed{};
  // The first closer of a kind at or after `from` is at `at`: a block let
  // go leaves the next one of its kind the same closer to find, without
  // reading the text between again.
  struct NextCloser {
    size_t from = npos, at = 0, len = 0;
    bool consumed = true;
  };
  std::array<NextCloser, 16> next_closer;
  std::vector<Found> found;

  State() { dead_from.fill(npos); }
  ScanOutput* out = nullptr;

  size_t resume(size_t at, size_t dflt) const { return hint_at == at ? std::max(hint, dflt) : dflt; }
  void remember(size_t at, size_t upto) {
    hint_at = at;
    hint = upto;
  }

  void show(size_t a, size_t b) {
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
  void think(size_t a, size_t b) {
    if (a < b) out->reasoning.append(t, a, b - a);
  }

  bool startsAt(size_t at, std::string_view w) const { return std::string_view(t).substr(at).starts_with(w); }
  // The text at `at` is a proper prefix of `w`: more may complete it.
  bool partialAt(size_t at, std::string_view w) const {
    std::string_view rest = std::string_view(t).substr(at);
    return !at_end && rest.size() < w.size() && w.starts_with(rest);
  }

  void run(ScanOutput& o) {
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

  // ---- prose ----

  Step prose() {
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
      Tri v = viableMarkerless(std::string_view(t).substr(pos, 64));
      if (v == Tri::More && at_end) v = Tri::No;
      if (v == Tri::More) return Step::Wait;
      if (v == Tri::Yes) {
        mode = Mode::Whole;
        return Step::Go;
      }
    }
    static const std::array<bool, 256> kStop = [] {
      std::array<bool, 256> a{};
      for (unsigned char c : std::string_view("<[`\n")) a[c] = true;
      return a;
    }();
    size_t q = pos;
    const char* d = t.data();
    const size_t n = t.size();
    while (q < n && !kStop[static_cast<unsigned char>(d[q])]) ++q;
    show(pos, q);
    pos = q;
    if (q >= t.size()) return Step::Wait;
    switch (t[q]) {
      case '\n':
        show(q, q + 1);
        pos = q + 1;
        line_start = true;
        return Step::Go;
      case '`': return inlineCode();
      case '<': return angle();
      default: return bracket();
    }
  }

  void letProse(size_t upto) {
    show(pos, upto);
    pos = upto;
  }

  // At a line start: >0 handled, 0 nothing special, <0 wait.
  int lineStart() {
    size_t p = pos;
    // White space as trim sees it, Unicode spaces included.
    while (p < t.size() && t[p] != '\n') {
      const size_t n = runeLength(t[p]);
      if (p + n > t.size()) {
        if (!at_end) return -1;
        break;
      }
      if (!trim_view(std::string_view(t).substr(p, n)).empty()) break;
      p += n;
    }
    if (p >= t.size()) return at_end ? 0 : -1;
    static constexpr std::string_view kForms[] = {"TOOL:", ">>>", "functools[", "```", "~~~"};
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
        pos = nl + 1;  // ">>>all" only says plain text follows
        return 1;
      }
      size_t b = nl + 1;
      while (b < t.size() && isSpace(t[b])) ++b;
      if (b >= t.size() && !at_end) return -1;
      if (!dialect::plausibleName(name) || b >= t.size() || t[b] != '{') return 0;
      beginBlock(Kind::JsonValue, pos, nl + 1, nl + 1, false);
      blk.value_name = std::move(name);
      return 1;
    }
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

  Step inlineCode() {
    const size_t q = pos;
    size_t e = q;
    while (e < t.size() && t[e] == '`') ++e;
    if (e >= t.size() && !at_end) return Step::Wait;
    const size_t k = e - q;
    // The span closes with a run of exactly as many backticks on the same
    // line; without one the backticks are plain text.
    size_t i = resume(q, e);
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

  Step bracket() {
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

  Step angle() {
    const size_t q = pos;
    const size_t limit = std::min(t.size(), q + 1 + kMaxTag);
    size_t g = resume(q, q + 1);
    while (g < limit && t[g] != '>' && t[g] != '<') ++g;
    if (g >= limit) {
      if (!at_end && limit == t.size() && t.size() - q <= kMaxTag) {
        remember(q, g);
        return Step::Wait;
      }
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
      if (tag.find("invoke") != npos && RE2::PartialMatch(in, invokeOpen())) {
        return beginBlock(Kind::Invoke, q, te, q, false);
      }
      if (hasWrapperWord(tag) && !controlToken(tag)) return beginBlock(Kind::Wrapper, q, te, te, false);
    }
    if (tag == "</think>" || tag == "<channel|>" || controlToken(tag)) {
      pos = te;  // a control token, or the end of reasoning whose start the template wrote
      return Step::Go;
    }
    letProse(q + 1);
    return Step::Go;
  }

  Step harmonyHeader(size_t q, size_t te) {
    static constexpr std::string_view kMessage = "<|message|>";
    // Keyed by the header's start, not by the "<" (whose key is the tag's).
    const size_t from = resume(te, te);
    const size_t m = std::string_view(t).substr(0, std::min(t.size(), q + kMaxHeader + kMessage.size())).find(kMessage, from);
    if (m == npos || m - q > kMaxHeader) {
      if (!at_end && t.size() - q <= kMaxHeader) {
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
      reason_end = {{"<|end|>"}, {"<|return|>"}, {"<|start|>", false}, {"<|channel|>", false}, {"<|call|>"}};
      mode = Mode::Reasoning;
    }
    return Step::Go;
  }

  // ---- fences and reasoning ----

  Step fence() {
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

  // The earliest of `closers` at or after `from`: its position and index.
  // Reads only up to the first of them: a closer that never comes must not
  // cost a look through the rest of the reply each time.
  std::pair<size_t, size_t> findCloser(const std::vector<Closer>& closers, size_t from) const {
    for (size_t at = from; at < t.size(); ++at) {
      const char c = t[at];
      if (c != '<' && c != '[') continue;
      for (size_t i = 0; i < closers.size(); ++i) {
        if (startsAt(at, closers[i].text)) return {at, i};
      }
    }
    return {npos, 0};
  }
  static size_t longest(const std::vector<Closer>& closers) {
    size_t n = 1;
    for (const auto& c : closers) n = std::max(n, c.text.size());
    return n;
  }

  Step reasoning() {
    auto [at, which] = findCloser(reason_end, pos);
    if (at == npos) {
      const size_t keep = at_end ? 0 : longest(reason_end) - 1;
      const size_t upto = t.size() > pos + keep ? t.size() - keep : pos;
      think(pos, upto);
      pos = upto;
      if (at_end) mode = Mode::Done;
      return Step::Wait;
    }
    think(pos, at);
    pos = at + (reason_end[which].consumed ? reason_end[which].text.size() : 0);
    mode = Mode::Prose;
    return Step::Go;
  }

  // ---- blocks ----

  Step beginBlock(Kind k, size_t hide_from, size_t opener_end, size_t body_from, bool token) {
    blk = Block{};
    blk.kind = k;
    blk.hide_from = hide_from;
    blk.opener_end = opener_end;
    blk.body_from = body_from;
    blk.opener_is_token = token;
    blk.search_from = opener_end;
    blk.clean_from = opener_end;
    blk.json_pos = opener_end;
    mode = Mode::Block;
    return Step::Go;
  }

  // The block turned out to be no call: its opener is prose (a control
  // token is dropped) and reading goes on after it.
  Step letGo() {
    mode = Mode::Prose;
    line_start = false;
    if (blk.opener_is_token) {
      pos = blk.opener_end;
    } else {
      letProse(blk.opener_end);
    }
    return Step::Go;
  }

  Step hideBlock(size_t end, std::vector<ParsedCall> calls, bool marked = true) {
    for (auto& c : calls) {
      c.marked = marked;
      found.push_back(Found{std::move(c), false});
    }
    pos = end;
    mode = end >= t.size() && at_end ? Mode::Done : Mode::Prose;
    line_start = end > 0 && t[end - 1] == '\n';
    reply_start = false;
    held.clear();
    return Step::Go;
  }

  bool allKnown(const std::vector<ParsedCall>& calls) const {
    if (!known || calls.empty()) return false;
    for (const auto& c : calls) {
      if (!known(c.name)) return false;
    }
    return true;
  }

  Step block() {
    switch (blk.kind) {
      case Kind::ToolLine: return toolLine();
      case Kind::JsonValue: return jsonValue(blk.body_from);
      case Kind::MistralNamed: return mistralNamed();
      default: return closedBlock();
    }
  }

  Step toolLine() {
    for (;;) {
      const size_t from = blk.search_from;
      const size_t nl = t.find('\n', std::max(from, blk.json_pos));
      if (nl == npos && !at_end) {
        blk.json_pos = t.size();  // the line so far has no break
        return Step::Wait;
      }
      const size_t stop = nl == npos ? t.size() : nl;
      std::string_view line = std::string_view(t).substr(from, stop - from);
      if (blk.first_line) {
        blk.first_line = false;
        std::string_view rest = trim_view(line);
        const size_t sp = rest.find(' ');
        blk.tool_name = trim(rest.substr(0, sp));
        if (sp != npos) blk.tool_args = trim(rest.substr(sp + 1));
        blk.json.feed(blk.tool_args);
      } else {
        blk.json.feed("\n");
        blk.json.feed(line);
        blk.tool_args += '\n';
        blk.tool_args.append(line);
      }
      blk.search_from = nl == npos ? t.size() : nl + 1;
      blk.json_pos = blk.search_from;
      // Open brackets take the following lines, while there are any.
      if (blk.json.depth > 0 && nl != npos) {
        if (blk.search_from < t.size()) continue;
        if (!at_end) return Step::Wait;
      }
      if (!blk.tool_name.empty() && !nameLooksLikeProse(blk.tool_name)) {
        ParsedCall c{blk.tool_name, trim(blk.tool_args)};
        c.marked = false;
        found.push_back(Found{std::move(c), true});
      }
      pos = blk.search_from;
      held.clear();  // the line's own indentation goes with it
      mode = pos >= t.size() && at_end ? Mode::Done : Mode::Prose;
      line_start = true;
      return Step::Go;
    }
  }

  // A JSON value (list or object) of calls starting at `from`, ending the
  // block where it closes.
  Step jsonValue(size_t from) {
    if (blk.json_state == 0) {
      size_t b = std::max(from, blk.json_pos);
      while (b < t.size() && isSpace(t[b])) ++b;
      if (b >= t.size()) {
        if (!at_end) return Step::Wait;
        return letGo();
      }
      if (t[b] != '{' && t[b] != '[') return letGo();
      blk.json_state = 1;
      blk.json_pos = b;
    }
    blk.json_pos += blk.json.feedToClose(std::string_view(t).substr(blk.json_pos));
    const bool closed = blk.json.depth <= 0;
    if (!closed && !at_end) return Step::Wait;
    std::string_view body = std::string_view(t).substr(from, blk.json_pos - from);
    std::vector<ParsedCall> calls;
    if (!blk.value_name.empty()) {
      auto v = dialect::parseLenient(body, !closed);
      if (!v || !v->is_object()) return closed ? letGo() : hideBlock(t.size(), {});
      calls.push_back(ParsedCall{blk.value_name, dump_json(*v)});
    } else if (!dialect::jsonCalls(body, !closed, calls)) {
      return closed ? letGo() : hideBlock(t.size(), {});  // a call cut off by the end is dropped
    }
    return hideBlock(blk.json_pos, std::move(calls));
  }

  Step mistralNamed() {
    static constexpr std::string_view kArgs = "[ARGS]";
    const size_t window = blk.body_from + kMaxTag + kArgs.size();
    size_t a = std::string_view(t).substr(0, std::min(t.size(), window)).find(kArgs, blk.search_from);
    if (a == npos || a - blk.body_from > kMaxTag) {
      if (!at_end && t.size() - blk.body_from <= kMaxTag) {
        blk.search_from = std::max(blk.body_from, t.size() >= kArgs.size() ? t.size() - kArgs.size() + 1 : 0);
        return Step::Wait;
      }
      return letGo();
    }
    // Name and id must look like one before the arguments are read.
    std::string_view head = std::string_view(t).substr(blk.body_from, a - blk.body_from);
    if (const size_t id = head.find("[CALL_ID]"); id != npos) head = head.substr(0, id);
    if (!dialect::plausibleName(trim(head))) return letGo();
    const size_t args_from = a + kArgs.size();
    if (blk.json_state == 0) blk.json_pos = args_from;
    Step s = jsonValueRaw(args_from);
    if (s == Step::Wait || mode != Mode::Block) return s;
    const bool closed = blk.json.depth <= 0;
    std::vector<ParsedCall> calls;
    if (!dialect::mistralCall(std::string_view(t).substr(blk.body_from, blk.json_pos - blk.body_from), !closed,
                              calls)) {
      return closed ? letGo() : hideBlock(t.size(), {});
    }
    return hideBlock(blk.json_pos, std::move(calls));
  }

  // Reads the JSON value at `from` to its end (or the reply's end); Go with
  // the block still open when done, or after letting go.
  Step jsonValueRaw(size_t from) {
    if (blk.json_state == 0) {
      size_t b = std::max(from, blk.json_pos);
      while (b < t.size() && isSpace(t[b])) ++b;
      if (b >= t.size()) return at_end ? letGo() : Step::Wait;
      if (t[b] != '{') return letGo();
      blk.json_state = 1;
      blk.json_pos = b;
    }
    if (blk.json_state == 1) {
      blk.json_pos += blk.json.feedToClose(std::string_view(t).substr(blk.json_pos));
      if (blk.json.depth <= 0) blk.json_state = 2;
    }
    if (blk.json_state != 2 && !at_end) return Step::Wait;
    return Step::Go;
  }

  // Blocks that end at a closer: find it (past a leading JSON value), then
  // read the body.
  Step closedBlock() {
    if (jsonAware(blk.kind) && blk.json_state != 2) {
      if (blk.json_state == 0) {
        size_t b = blk.json_pos;
        // A <function=N> opener is part of its body; the JSON follows it.
        if (blk.kind == Kind::Function) b = std::max(b, blk.opener_end);
        while (b < t.size() && isSpace(t[b])) ++b;
        if (b >= t.size() && !at_end) return Step::Wait;
        if (b < t.size() && (t[b] == '{' || t[b] == '[')) {
          blk.json_state = 1;
          blk.json_pos = b;
        } else {
          blk.json_state = 2;
        }
      }
      if (blk.json_state == 1) {
        blk.json_pos += blk.json.feedToClose(std::string_view(t).substr(blk.json_pos));
        if (blk.json.depth <= 0) blk.json_state = 2;
        if (blk.json_state != 2) {
          if (!at_end) return Step::Wait;
          return endOfReply();
        }
        blk.search_from = std::max(blk.search_from, blk.json_pos);
        blk.clean_from = std::max(blk.clean_from, blk.json_pos);
      }
    }
    const size_t kind = static_cast<size_t>(blk.kind);
    for (;;) {
      size_t at = npos, len = 0;
      bool consumed = true;
      const size_t start = blk.search_from;
      NextCloser& memo = next_closer[kind];
      const bool first = start == blk.clean_from;
      if (at_end && dead_from[kind] <= blk.clean_from) {
        return endOfReply();
      } else if (first && memo.from != npos && memo.from <= start && start <= memo.at) {
        at = memo.at;
        len = memo.len;
        consumed = memo.consumed;
      } else if (blk.kind == Kind::Wrapper || blk.kind == Kind::Invoke) {
        at = closingTag(len);
      } else {
        const auto& closers = closersOf(blk.kind);
        auto [c, which] = findCloser(closers, blk.search_from);
        at = c;
        if (c != npos) {
          len = closers[which].text.size();
          consumed = closers[which].consumed;
        } else {
          const size_t keep = longest(closers) - 1;
          blk.search_from = std::max(blk.search_from, t.size() > keep ? t.size() - keep : 0);
        }
      }
      if (at == npos) {
        if (!at_end) return Step::Wait;
        dead_from[kind] = std::min(dead_from[kind], blk.clean_from);
        return endOfReply();
      }
      if (first && memo.at != at) memo = NextCloser{blk.clean_from, at, len, consumed};
      std::string_view body = std::string_view(t).substr(blk.body_from, at - blk.body_from);
      if (blk.kind == Kind::Function || blk.kind == Kind::Invoke) body = std::string_view(t).substr(blk.body_from, at + len - blk.body_from);
      blk.search_from = at + len;
      if (blk.kind == Kind::Wrapper && !wrapperBodyEnds(body)) {
        blk.clean_from = blk.search_from;
        continue;
      }
      return readBody(body, false, consumed ? at + len : at);
    }
  }

  // The first closing tag of a wrapper or invoke block from search_from;
  // npos with search_from kept when the reply may still bring it.
  size_t closingTag(size_t& len) {
    for (;;) {
      const size_t lt = t.find("</", blk.search_from);
      if (lt == npos) {
        blk.search_from = t.empty() ? 0 : t.size() - 1;
        if (t.back() != '<') blk.search_from = t.size();
        return npos;
      }
      size_t g = lt + 2;
      while (g < t.size() && t[g] != '>' && t[g] != '<') ++g;
      if (g >= t.size()) {
        blk.search_from = lt;
        return npos;
      }
      if (t[g] == '<') {
        blk.search_from = g;
        continue;
      }
      std::string_view name = std::string_view(t).substr(lt + 2, g - lt - 2);
      while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
      const bool closes = blk.kind == Kind::Invoke
                              ? name.ends_with("invoke")
                              : (name.ends_with("tool_calls") || name.ends_with("tool_call") ||
                                 name.ends_with("function_calls"));
      if (closes) {
        len = g + 1 - lt;
        return lt;
      }
      blk.search_from = g + 1;
    }
  }

  // A wrapper's closer counts only where the body's own structure has
  // ended: a file written through a call may hold the closer itself.
  // What a wrapper holds shows in its first bytes; looking no further
  // keeps a body that is let go from being read again and again.
  static std::string_view head(std::string_view b) { return b.substr(0, std::min<size_t>(b.size(), kMaxTag)); }

  static bool wrapperBodyEnds(std::string_view body) {
    std::string_view b = trim_view(body);
    if (b.starts_with("<function=")) return b.ends_with("</function>");
    if (head(b).find("<arg_key>") != npos) return b.ends_with("</arg_value>");
    if (b.starts_with("<") && head(b).find("invoke") != npos) {
      const size_t lt = b.rfind("</");
      return lt != npos && trim_view(b.substr(lt)).ends_with("invoke>");
    }
    return true;
  }

  Step endOfReply() {
    const size_t kind = static_cast<size_t>(blk.kind);
    // Only a body that starts like call markup is read; and once a block
    // of this kind failed so, a later one (inside its body) is let go
    // without reading the rest of the reply again.
    std::string_view after = std::string_view(t).substr(blk.opener_end);
    after = trim_view(after.substr(0, std::min<size_t>(after.size(), kMaxTag)));
    const bool structured = blk.opener_is_token ? (after.empty() || after.front() == '{' || after.front() == '[' ||
                                                   after.front() == '<' || std::isalpha(static_cast<unsigned char>(after.front())))
                                                : looksLikeCallBody(after);
    if (failed_unclosed[kind] || !structured) return letGo();
    std::string_view body = std::string_view(t).substr(blk.body_from);
    const size_t found_before = found.size();
    Step s = readBody(body, true, t.size());
    if (found.size() == found_before && mode == Mode::Prose) failed_unclosed[kind] = true;
    return s;
  }

  Step readBody(std::string_view body, bool unclosed, size_t end) {
    std::vector<ParsedCall> calls;
    bool ok = false;
    bool marked = true;
    const std::string_view b = trim_view(body);
    switch (blk.kind) {
      case Kind::Wrapper:
        if (b.empty()) return unclosed ? letGo() : hideBlock(end, {});
        if (b.front() == '{' || b.front() == '[') {
          ok = dialect::jsonCalls(b, unclosed, calls);
        } else if (b.starts_with("<function=")) {
          ok = dialect::functionBlocks(b, unclosed, calls);
        } else if (b.front() == '<' && head(b).find("invoke") != npos) {
          ok = dialect::invokeBlocks(body, calls, true);
          if (!ok && unclosed) {
            // Cut off by the end: the blocks that did close.
            calls.clear();
            dialect::invokeBlocks(body, calls);
            ok = !calls.empty();
          }
        } else if (!unclosed) {
          ok = dialect::keyValueCall(b, calls);
          // A bare name is a call only for a tool on offer: prose may
          // put any word between two tags.
          if (ok && b.find("<arg_key>") == npos && b.find('{') == npos) marked = false;
        }
        break;
      case Kind::Invoke:
        // Parameters or the closing tag follow the opening tag at once.
        ok = trim_view(std::string_view(t).substr(blk.opener_end, end - blk.opener_end)).starts_with("<") &&
             dialect::invokeBlocks(body, calls, true);
        break;
      case Kind::Function: ok = dialect::functionBlocks(b, unclosed, calls); break;
      case Kind::DeepSeek: ok = dialect::deepseekCalls(body, calls); break;
      case Kind::Kimi: ok = dialect::kimiCalls(body, calls); break;
      case Kind::Gemma: ok = dialect::gemmaCalls(b, calls); break;
      case Kind::Harmony: {
        std::string_view args = b;
        if (args.empty()) {
          calls.push_back(ParsedCall{blk.value_name, "{}"});
          ok = dialect::plausibleName(blk.value_name);
          break;
        }
        auto v = dialect::parseLenient(args, unclosed);
        ok = v && v->is_object() && dialect::plausibleName(blk.value_name);
        if (ok) calls.push_back(ParsedCall{blk.value_name, dump_json(*v)});
        break;
      }
      case Kind::PythonTag:
        ok = dialect::jsonCalls(b, false, calls) || dialect::pythonicCalls(b, calls);
        marked = false;
        break;
      case Kind::PythonStart:
        ok = dialect::pythonicCalls(b, calls);
        marked = false;
        break;
      default: break;
    }
    if (!ok || (!marked && !allKnown(calls))) {
      // A call cut off by the end of the reply is dropped; text that only
      // followed a tag is shown.
      if (unclosed && marked && !blk.opener_is_token &&
          looksLikeCallBody(trim_view(std::string_view(t).substr(blk.opener_end)))) {
        return hideBlock(end, {});
      }
      return letGo();
    }
    return hideBlock(end, std::move(calls), marked);
  }

  // ---- a reply that may be one marker-less call ----

  Step whole() {
    if (!at_end) return Step::Wait;
    std::string_view rest = trim_view(std::string_view(t).substr(pos));
    // End-of-turn tokens after the call (<|eot_id|>, <|eom|>...).
    while (rest.ends_with(">")) {
      const size_t lt = rest.rfind('<');
      if (lt == npos || !controlToken(rest.substr(lt))) break;
      rest = trim_view(rest.substr(0, lt));
    }
    std::vector<ParsedCall> calls;
    if ((dialect::jsonCalls(rest, false, calls) || dialect::pythonicCalls(rest, calls)) && allKnown(calls)) {
      return hideBlock(t.size(), std::move(calls), false);
    }
    // Plain text after all: read it as prose.
    reply_start = false;
    show(pos, pos);  // nothing
    out->visible += held;
    held.clear();
    mode = Mode::Prose;
    line_start = true;
    return Step::Go;
  }

  void finish(ScanOutput& o) {
    at_end = true;
    run(o);
  }
};

ReplyScanner::ReplyScanner(KnownTool known) : s_(std::make_unique<State>()) { s_->known = std::move(known); }

ReplyScanner::~ReplyScanner() = default;

void ReplyScanner::feed(std::string_view piece, ScanOutput& out) {
  if (s_->at_end || piece.empty()) return;
  s_->t.append(piece);
  s_->run(out);
}

void ReplyScanner::finish(ScanOutput& out) {
  if (s_->at_end) return;
  s_->finish(out);
}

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

ScannedReply scanReply(std::string_view text, const KnownTool& known) {
  ReplyScanner s(known);
  ScanOutput out;
  s.feed(text, out);
  s.finish(out);
  return ScannedReply{std::move(out.visible), std::move(out.reasoning), s.calls()};
}

}  // namespace quorrin::agent
