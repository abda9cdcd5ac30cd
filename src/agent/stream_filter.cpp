#include "agent/stream_filter.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "agent/patterns.hpp"
#include "agent/text_calls.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

constexpr size_t npos = std::string::npos;

// The reply received so far, addressed by offsets into the whole reply.
// Text before `base_` is settled and has been dropped.
class Reply {
 public:
  size_t end() const { return base_ + buf_.size(); }
  char operator[](size_t at) const { return buf_[at - base_]; }
  std::string_view view(size_t from, size_t to) const { return std::string_view(buf_).substr(from - base_, to - from); }
  std::string_view rest(size_t from) const { return std::string_view(buf_).substr(from - base_); }
  size_t find(char c, size_t from) const { return shift(buf_.find(c, from - base_)); }
  size_t find_first_of(const char* set, size_t from) const { return shift(buf_.find_first_of(set, from - base_)); }
  // The buffer and the offset of its first byte, for the pattern matcher.
  std::string_view all() const { return buf_; }
  size_t base() const { return base_; }

  void append(std::string_view s) { buf_.append(s); }
  // Forgets the text before `at`; only once that is most of the buffer, so
  // the copying stays proportional to what was received.
  void drop_before(size_t at) {
    const size_t n = at - base_;
    if (n >= 4096 && n * 2 >= buf_.size()) {
      buf_.erase(0, n);
      base_ = at;
    }
  }

 private:
  size_t shift(size_t i) const { return i == npos ? npos : i + base_; }
  std::string buf_;
  size_t base_ = 0;
};

using Span = std::pair<size_t, size_t>;  // hidden text [first, second)

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t sequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// Skips the white space runes (as trim does) from `at`; returns the first
// position that is not white space, or npos when a rune there is still
// incomplete and more text may come.
size_t skipSpaceRunes(const Reply& r, size_t at, bool at_end) {
  while (at < r.end() && r[at] != '\n') {
    const size_t need = sequenceLength(r[at]);
    if (at + need > r.end()) return at_end ? at : npos;
    if (!trim_view(r.view(at, at + need)).empty()) break;
    at += need;
  }
  return at;
}

// The "TOOL:" lines, read as the text-call parser reads them: a line whose
// trimmed form starts with "TOOL:" is hidden, and so are the lines its
// arguments (after the name and a blank) run on over while their brackets
// are open. Any other line is prose, however it goes on.
class CallLines {
 public:
  void advance(const Reply& r, bool at_end, std::deque<Span>& hidden) {
    while (pos_ < r.end()) {
      if (mode_ == Mode::Start) {
        if (!decideLine(r, at_end)) return;
      } else if (mode_ == Mode::Prose) {
        const size_t nl = r.find('\n', pos_);
        if (nl == npos) {
          pos_ = r.end();
          return;
        }
        startLine(nl + 1);
      } else if (!readHiddenLine(r, at_end, hidden)) {
        break;
      }
    }
    if (at_end && (mode_ == Mode::Call || mode_ == Mode::Continuation) && line_start_ < r.end()) {
      hide(hidden, line_start_, r.end());
      line_start_ = r.end();
    }
  }

  // Text before this is settled as far as these lines go. A hidden line
  // counts only once it is complete, so its span never grows.
  size_t settled() const { return mode_ == Mode::Prose ? pos_ : line_start_; }

 private:
  enum class Mode { Start, Prose, Call, Continuation };
  enum class Part { Lead, Name, Args };

  void startLine(size_t at) {
    mode_ = Mode::Start;
    line_start_ = pos_ = lead_ = at;
  }

  // Start of a line: a call line, prose, or not yet known. False to wait.
  bool decideLine(const Reply& r, bool at_end) {
    const size_t lead = skipSpaceRunes(r, lead_, at_end);
    if (lead == npos) return false;
    lead_ = lead;
    const size_t nl = r.find('\n', lead);
    const size_t stop = std::min(nl == npos ? r.end() : nl, lead + 5);
    const std::string_view head = r.view(lead, stop);
    if (head == "TOOL:") {
      mode_ = Mode::Call;
      part_ = Part::Lead;
      args_ = BracketScanner{};
      pos_ = lead + 5;
      return true;
    }
    const bool line_complete = nl != npos || at_end || head.size() == 5;
    if (!line_complete && std::string_view("TOOL:").starts_with(head)) return false;
    mode_ = Mode::Prose;
    pos_ = lead;
    return true;
  }

  // A call line or a continuation line. True once the line and its
  // continuation are over, false to wait for more text.
  bool readHiddenLine(const Reply& r, bool at_end, std::deque<Span>& hidden) {
    while (pos_ < r.end()) {
      if (mode_ == Mode::Call && part_ == Part::Lead) {
        const size_t at = skipSpaceRunes(r, pos_, at_end);
        if (at == npos) return false;
        pos_ = at;
        if (pos_ == r.end()) return false;
        if (r[pos_] != '\n') {
          part_ = Part::Name;
          continue;
        }
      }
      const size_t nl = r.find('\n', pos_);
      const size_t stop = nl == npos ? r.end() : nl;
      if (mode_ == Mode::Call && part_ == Part::Name) {
        // The name ends at the first blank; the arguments follow it.
        const size_t sp = r.view(pos_, stop).find(' ');
        if (sp != npos) {
          pos_ += sp + 1;
          part_ = Part::Args;
          continue;
        }
      } else if (part_ == Part::Args) {
        args_.feed(r.view(pos_, stop));
      }
      pos_ = stop;
      if (nl == npos) return false;
      hide(hidden, line_start_, nl + 1);
      pos_ = nl + 1;
      if (part_ == Part::Args && args_.depth > 0) {
        args_.feed("\n");
        mode_ = Mode::Continuation;
        line_start_ = pos_;
      } else {
        startLine(pos_);
        return true;
      }
    }
    return false;
  }

  static void hide(std::deque<Span>& hidden, size_t from, size_t to) {
    if (!hidden.empty() && hidden.back().second == from) {
      hidden.back().second = to;
    } else {
      hidden.emplace_back(from, to);
    }
  }

  Mode mode_ = Mode::Start;
  Part part_ = Part::Lead;
  size_t line_start_ = 0;
  size_t lead_ = 0;  // line start: white space skipped up to here
  size_t pos_ = 0;
  BracketScanner args_;
};

// RE2's \s, the white space the call patterns allow.
bool patternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimPatternSpace(std::string_view s) {
  while (!s.empty() && patternSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::array<std::string_view, 3> kWrapperWords = {"tool_calls", "tool_call", "function_calls"};

// Tag text that names a call in any of the spellings the patterns know.
bool callLooking(std::string_view tag) {
  if (tag.find("DSML") != npos || tag.find("tool_call") != npos || tag.find("function_calls") != npos) return true;
  for (size_t at = tag.find("invoke"); at != npos; at = tag.find("invoke", at + 1)) {
    size_t i = at + 6;
    if (i >= tag.size() || !patternSpace(tag[i])) continue;
    while (i < tag.size() && patternSpace(tag[i])) ++i;
    if (tag.substr(i).starts_with("name")) return true;
  }
  return false;
}

// Matches `invoke\s+name\s*=\s*["']` one character at a time. Only the
// first character of the pattern is an "i", so after a mismatch a match can
// only restart at the current character.
class InvokePrefix {
 public:
  // True once the opening quote of the name completes the prefix.
  bool step(char c) {
    static constexpr std::string_view kWord = "invoke";
    switch (state_) {
      case 6:
        if (patternSpace(c)) return advanceTo(7);
        break;
      case 7:
        if (patternSpace(c)) return false;
        if (c == 'n') return advanceTo(8);
        break;
      case 8:
        if (c == 'a') return advanceTo(9);
        break;
      case 9:
        if (c == 'm') return advanceTo(10);
        break;
      case 10:
        if (c == 'e') return advanceTo(11);
        break;
      case 11:
        if (patternSpace(c)) return false;
        if (c == '=') return advanceTo(12);
        break;
      case 12:
        if (patternSpace(c)) return false;
        if (c == '"' || c == '\'') {
          state_ = 0;
          return true;
        }
        break;
      default:
        if (c == kWord[static_cast<size_t>(state_)]) return advanceTo(state_ + 1);
        break;
    }
    state_ = c == 'i' ? 1 : 0;
    return false;
  }
  void reset() { state_ = 0; }

 private:
  bool advanceTo(int s) {
    state_ = s;
    return false;
  }
  int state_ = 0;
};

// The markup blocks of one pattern (invoke blocks or wrapper blocks), found
// as the parser finds them: leftmost first, without overlap. Each "<" is a
// candidate until its tag text (up to the next "<" or ">") rules a call out,
// or its block closes and the pattern confirms the match. The tag text and
// the search for the closing tag resume where they stopped, so a delta is
// read once; the pattern itself runs once per block, when it closes.
class CallBlocks {
 public:
  enum class Kind { Invoke, Wrapper };
  explicit CallBlocks(Kind kind) : kind_(kind) {}

  void advance(const Reply& r, bool at_end, std::deque<Span>& hidden) {
    while (!finished_) {
      if (!active_) {
        const size_t lt = r.find('<', cursor_);
        if (lt == npos) {
          cursor_ = r.end();
          return;
        }
        begin(lt);
      }
      if (!progress(r, hidden)) {
        if (!at_end) return;
        endOfReply(r, hidden);
      }
    }
  }

  // Text before this is settled as far as these blocks go.
  size_t settled() const { return active_ ? cand_ : cursor_; }

 private:
  enum class Stage { TagText, NameValue, TagEnd, Close, Stuck };

  void begin(size_t lt) {
    active_ = true;
    cand_ = lt;
    stage_ = Stage::TagText;
    r_pos_ = lt + 1;
    prefix_.reset();
    close_lt_ = npos;
  }

  void release(size_t resume_at) {
    active_ = false;
    cursor_ = resume_at;
  }

  // Moves the candidate on with the text there is; false to wait for more.
  bool progress(const Reply& r, std::deque<Span>& hidden) {
    for (;;) {
      switch (stage_) {
        case Stage::TagText:
          if (!readTagText(r)) return false;
          if (!active_) return true;
          break;
        case Stage::NameValue: {
          // `[^"']+` then the closing quote: any characters, "<" included.
          if (value_from_ >= r.end()) return false;
          if (!value_checked_) {
            const char first = r[value_from_];
            if (first == '"' || first == '\'') {
              // An empty name: the pattern tries a later prefix in the tag.
              stage_ = Stage::TagText;
              r_pos_ = value_from_;
              prefix_.reset();
              break;
            }
            value_checked_ = true;
          }
          const size_t q = r.find_first_of("\"'", value_from_);
          if (q == npos) {
            value_from_ = r.end();
            return false;
          }
          tag_end_from_ = q + 1;
          stage_ = Stage::TagEnd;
          break;
        }
        case Stage::TagEnd: {
          const size_t gt = r.find('>', tag_end_from_);
          if (gt == npos) {
            tag_end_from_ = r.end();
            return false;
          }
          close_from_ = gt + 1;
          stage_ = Stage::Close;
          break;
        }
        case Stage::Close:
          if (!findClose(r, hidden)) return false;
          return true;
        case Stage::Stuck:
          return false;
      }
    }
  }

  // Reads the tag text after the "<". True when the candidate moved on (to
  // a later stage, or released), false to wait.
  bool readTagText(const Reply& r) {
    while (r_pos_ < r.end()) {
      const char c = r[r_pos_];
      if (c == '<' || c == '>') {
        if (kind_ == Kind::Wrapper && c == '>' && holdsWrapperWord(r.view(cand_ + 1, r_pos_))) {
          close_from_ = r_pos_ + 1;
          stage_ = Stage::Close;
          return true;
        }
        release(r_pos_);  // no call can open at this "<"
        return true;
      }
      ++r_pos_;
      if (kind_ == Kind::Invoke && prefix_.step(c)) {
        value_from_ = r_pos_;  // just after the opening quote of the name
        value_checked_ = false;
        stage_ = Stage::NameValue;
        return true;
      }
    }
    return false;
  }

  static bool holdsWrapperWord(std::string_view tag) {
    for (auto w : kWrapperWords) {
      if (tag.find(w) != npos) return true;
    }
    return false;
  }

  // Looks for the first tag of the block's kind that closes it; on finding
  // it lets the pattern decide. True once decided.
  bool findClose(const Reply& r, std::deque<Span>& hidden) {
    for (;;) {
      if (close_lt_ == npos) {
        const size_t lt = r.find('<', close_from_);
        if (lt == npos || lt + 1 >= r.end()) {
          close_from_ = lt == npos ? r.end() : lt;
          return false;
        }
        if (r[lt + 1] != '/') {
          close_from_ = lt + 1;
          continue;
        }
        close_lt_ = lt;
        close_text_from_ = lt + 2;
      }
      const size_t stop = r.find_first_of("<>", close_text_from_);
      if (stop == npos) {
        close_text_from_ = r.end();
        return false;
      }
      const size_t lt = close_lt_;
      close_lt_ = npos;
      if (r[stop] == '<') {
        close_from_ = stop;
        continue;
      }
      close_from_ = stop + 1;
      if (!closesBlock(r.view(lt + 2, stop))) continue;
      size_t end = match(r, stop + 1);
      if (end == npos) {
        // The pattern sees it otherwise: decided with the whole reply.
        stage_ = Stage::Stuck;
        return false;
      }
      hidden.emplace_back(cand_, end);
      release(end);
      return true;
    }
  }

  bool closesBlock(std::string_view tag) const {
    tag = trimPatternSpace(tag);
    if (kind_ == Kind::Invoke) return tag.ends_with("invoke");
    for (auto w : kWrapperWords) {
      if (tag.ends_with(w)) return true;
    }
    return false;
  }

  // The end of the pattern's match anchored at the candidate, looking no
  // further than `limit`, or npos. A match found in a prefix of the reply
  // is the match the whole reply gives.
  size_t match(const Reply& r, size_t limit) const {
    const RE2& re = kind_ == Kind::Invoke ? patterns().invoke : patterns().wrapper;
    const std::string_view all = r.all();
    re2::StringPiece text(all.data(), all.size());
    re2::StringPiece m;
    if (!re.Match(text, cand_ - r.base(), limit - r.base(), RE2::ANCHOR_START, &m, 1)) return npos;
    return r.base() + static_cast<size_t>(m.data() - all.data()) + m.size();
  }

  // The reply ended with the candidate undecided.
  void endOfReply(const Reply& r, std::deque<Span>& hidden) {
    if (stage_ == Stage::TagText) {
      // The tag text runs to the end: no block can close. A tag that names
      // a call is an unclosed call; anything else is prose.
      if (callLooking(r.view(cand_ + 1, r.end()))) {
        hidden.emplace_back(cand_, r.end());
        finished_ = true;
      }
      release(r.end());
      return;
    }
    const size_t end = match(r, r.end());
    if (end != npos) {
      hidden.emplace_back(cand_, end);
      release(end);
      return;
    }
    hidden.emplace_back(cand_, r.end());  // a call block that never closed
    release(r.end());
    finished_ = true;
  }

  Kind kind_;
  bool finished_ = false;
  size_t cursor_ = 0;  // the next "<" is searched from here
  bool active_ = false;
  size_t cand_ = 0;
  Stage stage_ = Stage::TagText;
  size_t r_pos_ = 0;  // the tag text is read up to here
  InvokePrefix prefix_;
  size_t value_from_ = 0;
  bool value_checked_ = false;
  size_t tag_end_from_ = 0;
  size_t close_from_ = 0;
  size_t close_lt_ = npos;
  size_t close_text_from_ = 0;
};

}  // namespace

struct DirectiveFilter::State {
  Reply reply;
  CallLines lines;
  CallBlocks invokes{CallBlocks::Kind::Invoke};
  CallBlocks wrappers{CallBlocks::Kind::Wrapper};
  std::array<std::deque<Span>, 3> hidden;
  size_t emitted = 0;
  bool flushed = false;

  // Reads what arrived and returns the visible text it settled.
  std::string run(bool at_end) {
    lines.advance(reply, at_end, hidden[0]);
    invokes.advance(reply, at_end, hidden[1]);
    wrappers.advance(reply, at_end, hidden[2]);
    const size_t settled =
        at_end ? reply.end() : std::min({lines.settled(), invokes.settled(), wrappers.settled()});
    std::string out;
    size_t pos = emitted;
    while (pos < settled) {
      for (bool moved = true; moved;) {
        moved = false;
        for (auto& spans : hidden) {
          while (!spans.empty() && spans.front().second <= pos) spans.pop_front();
          if (!spans.empty() && spans.front().first <= pos) {
            pos = spans.front().second;
            moved = true;
          }
        }
      }
      if (pos >= settled) break;
      size_t next = settled;
      for (const auto& spans : hidden) {
        if (!spans.empty()) next = std::min(next, spans.front().first);
      }
      out.append(reply.view(pos, next));
      pos = next;
    }
    emitted = std::max(emitted, pos);
    reply.drop_before(std::min(settled, emitted));
    return out;
  }
};

DirectiveFilter::DirectiveFilter(Forward forward) : forward_(std::move(forward)), state_(std::make_unique<State>()) {}

DirectiveFilter::~DirectiveFilter() = default;

void DirectiveFilter::OnDelta(std::string_view piece) {
  if (state_->flushed || piece.empty()) return;
  state_->reply.append(piece);
  std::string out = state_->run(false);
  if (!out.empty() && forward_) forward_(out);
}

void DirectiveFilter::Flush() {
  if (state_->flushed) return;
  state_->flushed = true;
  std::string out = state_->run(true);
  if (!out.empty() && forward_) forward_(out);
}

}  // namespace quorrin::agent
