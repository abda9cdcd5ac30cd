// The reply scanner's state and the helpers its two halves share: the
// reading of prose, code, reasoning and tags (reply_scanner.cpp) and the
// reading of call blocks (reply_blocks.cpp). Internal to the agent library.
#pragma once

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "agent/dialects.hpp"
#include "agent/reply_scanner.hpp"
#include "util/strings.hpp"

namespace quorrin::agent::scan {

constexpr size_t npos = std::string::npos;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray byte).
inline size_t runeLength(char lead) {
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

// The bytes that may start something other than prose in mid-line text:
// a tag or token, a bracket form, a code span, a line start.
inline constexpr std::array<bool, 256> kProseStop = [] {
  std::array<bool, 256> a{};
  for (unsigned char c : std::string_view("<>[`\n")) a[c] = true;
  return a;
}();

// How many bytes at the end of mid-line prose may be the start of
// "functools[", which opens calls after text too: they wait for more.
inline size_t wordStartHeld(std::string_view s) {
  static constexpr std::string_view kWord = "functools";
  // The word has one "f", its first byte: only the tail from the last "f"
  // can be its start.
  const std::string_view tail = s.substr(s.size() > kWord.size() ? s.size() - kWord.size() : 0);
  const size_t f = tail.rfind('f');
  if (f == std::string_view::npos || !kWord.starts_with(tail.substr(f))) return 0;
  return tail.size() - f;
}

// Where a marker-less call could only begin: the reply so far must start
// like {"name"... or [name(... . Yes, No, or More to decide.
enum class Tri { Yes, No, More };

inline Tri viableObject(std::string_view s, size_t at) {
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

inline Tri viableMarkerless(std::string_view s) {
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

inline const std::vector<Closer>& closersOf(Kind k) {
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

// The brackets of a call value, JSON or pythonic: (), [] and {} outside
// strings in either quote.
struct ValueScanner {
  int depth = 0;
  char quote = 0;
  bool escape = false;
  // Feeds bytes until the depth comes back to 0 after having been above
  // it; gives how many were taken.
  size_t feedToClose(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (escape) {
        escape = false;
      } else if (quote != 0) {
        if (c == '\\') escape = true;
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{' || c == '[' || c == '(') {
        ++depth;
      } else if ((c == '}' || c == ']' || c == ')') && --depth <= 0) {
        return i + 1;
      }
    }
    return s.size();
  }
};

// Blocks whose body is read past a leading JSON value before looking for
// the closer, so a closer inside a JSON string does not end them.
inline bool jsonAware(Kind k) { return k == Kind::Wrapper || k == Kind::Function || k == Kind::Harmony; }

struct Block {
  Kind kind = Kind::Wrapper;
  size_t hide_from = 0;    // start of the hidden text
  size_t opener_end = 0;   // just after the opener
  size_t body_from = 0;    // where the body the dialect reads starts
  bool opener_is_token = false;  // a control token: hidden even when let go
  size_t search_from = 0;  // the closer is searched from here
  size_t clean_from = 0;   // no closer of the kind at all from here on
  const std::vector<Closer>* closers = nullptr;  // closersOf(kind)
  size_t keep = 0;  // bytes of a closer that may be cut off at the end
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
  // DeepSeek, Kimi, Gemma: strings read up to `q_pos`, and whether it is
  // inside one (1 JSON, 2 after a backslash in JSON, 3 Gemma's <|"|>).
  size_t q_pos = 0;
  int q_state = 0;
  // PythonTag: the call value being read, and whether one has ended.
  ValueScanner value;
  bool after_value = false;
};

struct Found {
  ParsedCall call;
  bool tool_line = false;
};

inline const RE2& invokeOpen() {
  static const RE2 re(R"re(invoke\s+name\s*=\s*["'])re");
  return re;
}

// Tag text that names a call in one of the spellings the markup uses.
inline bool callLooking(std::string_view tag) {
  if (tag.find("DSML") != npos || tag.find("tool_call") != npos || tag.find("function_calls") != npos) return true;
  re2::StringPiece in(tag.data(), tag.size());
  static const RE2 re(R"re(invoke\s+name)re");
  return RE2::PartialMatch(in, re);
}

// The start of a body that can only be call markup (an element, JSON),
// as opposed to prose that happens to follow a tag.
inline bool looksLikeCallBody(std::string_view b) {
  return b.empty() || b.front() == '<' || b.front() == '{' || b.front() == '[' || b.find("<arg_key>") != npos ||
         b.find("<parameter") != npos;
}

inline bool hasWrapperWord(std::string_view tag) {
  return tag.find("tool_call") != npos || tag.find("function_calls") != npos;
}

// Call names never contain quotes or opening brackets; prose that mentions
// the protocol usually does ("TOOL: (name)", "TOOL:`read`").
inline bool nameLooksLikeProse(std::string_view name) {
  static constexpr std::string_view kBad[] = {"\"", "'", "`", "\xEF\xBC\x88" /* （ */, "(", "\xE3\x80\x90" /* 【 */};
  for (auto b : kBad) {
    if (name.find(b) != npos) return true;
  }
  return false;
}

// A special token written as a tag: <|word|>, <｜...｜>, <|word>, <word|>.
inline bool controlToken(std::string_view tag) {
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

}  // namespace quorrin::agent::scan

namespace quorrin::agent {

using namespace scan;  // the two halves of the scanner read these helpers alike

struct ReplyScanner::State {
  enum class Mode { Prose, Fence, Reasoning, Block, Whole, Done };
  enum class Step { Wait, Go };

  KnownTool known;
  KnownTool name_start;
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
  // A harmony analysis stripped of its tokens ended at "assistantcommentary":
  // the call's header may follow here.
  size_t commentary_at = npos;
  // The ">" of the last tag let go as prose.
  size_t tag_close = npos;
  // A search for reason_end that stopped at `reason_at` goes on from
  // `reason_scan`, not reading the held tail again.
  size_t reason_at = npos;
  size_t reason_scan = 0;
  Block blk;
  // The block waits for a closer only, with nothing of one read yet:
  // text holding no "<" or "[" leaves everything as it is.
  bool closer_only = false;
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
  void remember(size_t at, size_t upto);

  void show(size_t a, size_t b);
  void think(size_t a, size_t b);

  bool startsAt(size_t at, std::string_view w) const { return std::string_view(t).substr(at).starts_with(w); }
  // The text at `at` is a proper prefix of `w`: more may complete it.
  bool partialAt(size_t at, std::string_view w) const;

  void run(ScanOutput& o);

  // ---- prose ----

  Step prose();

  void letProse(size_t upto);

  // At a line start: >0 handled, 0 nothing special, <0 wait.
  int lineStart();

  // The same answers for the forms read at one place: ">>>N" at `p`
  // (hiding from `hide_from`), the bare first words of a reply at `p`, and
  // a harmony commentary header stripped of its tokens after "commentary".
  int functionary(size_t p, size_t hide_from);
  int replyOpening(size_t p);
  int strippedCommentary(size_t at, size_t hide_from);

  Step inlineCode();

  Step bracket();

  Step angle();

  Step harmonyHeader(size_t q, size_t te);

  // ---- fences and reasoning ----

  Step fence();

  // The earliest of `closers` at or after `from`: its position and index.
  // Reads only up to the first of them: a closer that never comes must not
  // cost a look through the rest of the reply each time.
  std::pair<size_t, size_t> findCloser(const std::vector<Closer>& closers, size_t from) const;
  static size_t longest(const std::vector<Closer>& closers);
  // Where a search for closers that found none resumes once more text
  // comes: the last `keep` bytes may hold the start of one.
  size_t closerTail(const std::vector<Closer>& closers, size_t from, size_t keep) const;

  Step reasoning();

  // ---- blocks ----

  Step beginBlock(Kind k, size_t hide_from, size_t opener_end, size_t body_from, bool token);

  // The block turned out to be no call: its opener is prose (a control
  // token is dropped) and reading goes on after it.
  Step letGo();

  Step hideBlock(size_t end, std::vector<ParsedCall> calls, bool marked = true);

  bool allKnown(const std::vector<ParsedCall>& calls) const;

  Step block();

  Step toolLine();

  // A JSON value (list or object) of calls starting at `from`, ending the
  // block where it closes.
  Step jsonValue(size_t from);

  Step mistralNamed();

  // <|python_tag|> and the calls after it, to an end-of-message token or
  // the end of the reply.
  Step pythonTag();

  // Reads the JSON value at `from` to its end (or the reply's end); Go with
  // the block still open when done, or after letting go.
  Step jsonValueRaw(size_t from);

  // Blocks that end at a closer: find it (past a leading JSON value), then
  // read the body.
  Step closedBlock();

  // Whether `at` is inside a string of the block's body (DeepSeek, Kimi
  // and Gemma blocks: a file body may hold their end tokens).
  bool insideString(size_t at);

  // The first closing tag of a wrapper or invoke block from search_from;
  // npos with search_from kept when the reply may still bring it.
  size_t closingTag(size_t& len);

  // A wrapper's closer counts only where the body's own structure has
  // ended: a file written through a call may hold the closer itself.
  // What a wrapper holds shows in its first bytes; looking no further
  // keeps a body that is let go from being read again and again.
  static std::string_view head(std::string_view b) { return b.substr(0, std::min<size_t>(b.size(), kMaxTag)); }

  static bool wrapperBodyEnds(std::string_view body);

  Step endOfReply();

  Step readBody(std::string_view body, bool unclosed, size_t end);

  // ---- a reply that may be one marker-less call ----

  Step whole();

  void finish(ScanOutput& o);
};

}  // namespace quorrin::agent
