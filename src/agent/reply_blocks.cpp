// The call blocks of the reply scanner: where each ends, and what its body
// holds.
#include "agent/dialects.hpp"
#include "agent/reply_scanner_state.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

// Resets the block and records its offsets. hide_from is where the hidden text starts and
// opener_end is where the opener ends. body_from is where the text handed to the parsers starts,
// which is the opener itself for kinds whose parser reads it. Every search begins after the
// opener. keep is one less than the longest closer: the most bytes of a partial closer that can
// sit at the end of the text.
ReplyScanner::State::Step ReplyScanner::State::beginBlock(Kind k, size_t hide_from, size_t opener_end, size_t body_from, bool token) {
  blk = Block{};
  blk.kind = k;
  blk.hide_from = hide_from;
  blk.opener_end = opener_end;
  blk.body_from = body_from;
  blk.opener_is_token = token;
  blk.search_from = opener_end;
  blk.clean_from = opener_end;
  blk.json_pos = opener_end;
  blk.closers = &closersOf(k);
  blk.keep = longest(*blk.closers) - 1;
  mode = Mode::Block;
  return Step::Go;
}

// Gives up on the block and treats its opener as prose. A special token is skipped without being
// shown. A textual opener is shown, and scanning goes on right after it, so the body is read as
// prose again.
ReplyScanner::State::Step ReplyScanner::State::letGo() {
  mode = Mode::Prose;
  line_start = false;
  if (blk.opener_is_token) {
    pos = blk.opener_end;
  } else {
    letProse(blk.opener_end);
  }
  return Step::Go;
}

// Accepts the block. Its calls are recorded, the text up to end is skipped unseen, and held
// leading white space is dropped. The reply then counts as started, and a line starts after end
// only when the hidden text ended with a newline.
ReplyScanner::State::Step ReplyScanner::State::hideBlock(size_t end, std::vector<ParsedCall> calls, bool marked) {
  for (auto& c : calls) {
    c.marked = marked;
    found.push_back(Found{std::move(c), false});
  }
  pos = end;
  // Done only after finish with nothing left; otherwise later pieces may still bring text.
  mode = end >= t.size() && at_end ? Mode::Done : Mode::Prose;
  line_start = end > 0 && t[end - 1] == '\n';
  reply_start = false;
  held.clear();
  return Step::Go;
}

// True only with a known callback, at least one call, and every call naming a known tool; calls
// from unmarked forms must pass this.
bool ReplyScanner::State::allKnown(const std::vector<ParsedCall>& calls) const {
  if (!known || calls.empty()) return false;
  for (const auto& c : calls) {
    if (!known(c.name)) return false;
  }
  return true;
}

// Every kind not listed here ends in a closing tag or token and goes to closedBlock.
ReplyScanner::State::Step ReplyScanner::State::block() {
  switch (blk.kind) {
    case Kind::ToolLine: return toolLine();
    case Kind::JsonValue: return jsonValue(blk.body_from);
    case Kind::MistralNamed: return mistralNamed();
    case Kind::PythonTag: return pythonTag();
    default: return closedBlock();
  }
}

// Reads a TOOL: line: the first word is the tool name and the rest is its arguments. Lines keep
// being taken while the JSON fed so far has open brackets, so TOOL: x {"a":\n1} spans two lines.
// The call is recorded as a tool line, which calls() drops when any other form gave a call.
ReplyScanner::State::Step ReplyScanner::State::toolLine() {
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
    // The next line, if brackets stay open, starts past this newline; json_pos keeps that line
    // from being read twice.
    blk.search_from = nl == npos ? t.size() : nl + 1;
    blk.json_pos = blk.search_from;
    // Open brackets take the following lines, while there are any.
    if (blk.json.depth > 0 && nl != npos) {
      if (blk.search_from < t.size()) continue;
      if (!at_end) return Step::Wait;
    }
    // A name that reads like ordinary words records no call, but the line is hidden either way.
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

// Reads one JSON value starting at the first non-space byte; any byte other than { or [ lets the
// block go. With value_name set, the value must be an object and becomes that call's arguments;
// otherwise jsonCalls reads the calls from it. A value still open at the end of the reply is
// parsed leniently, and if that fails everything from the opener on is hidden.
ReplyScanner::State::Step ReplyScanner::State::jsonValue(size_t from) {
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
  // feedToClose's result is added to json_pos, so a later run feeds only the newly arrived text.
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

// Reads [TOOL_CALLS]name[CALL_ID]id[ARGS]{...}. [ARGS] must appear within kMaxTag bytes of the
// body start, and the name before it (and before any [CALL_ID]) must be plausible. The arguments
// object is then read by jsonValueRaw, and the whole span from the name on goes to mistralCall.
ReplyScanner::State::Step ReplyScanner::State::mistralNamed() {
  static constexpr std::string_view kArgs = "[ARGS]";
  const size_t window = blk.body_from + kMaxTag + kArgs.size();
  size_t a = std::string_view(t).substr(0, std::min(t.size(), window)).find(kArgs, blk.search_from);
  if (a == npos || a - blk.body_from > kMaxTag) {
    if (!at_end && t.size() - blk.body_from <= kMaxTag) {
      // The next search resumes where an [ARGS] cut by the piece end could begin: with 20 bytes of
      // text it restarts at 15, since up to five bytes of a partial [ARGS] may end the text.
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
  // jsonValueRaw may already have let the block go, which leaves Block mode.
  if (s == Step::Wait || mode != Mode::Block) return s;
  const bool closed = blk.json.depth <= 0;
  std::vector<ParsedCall> calls;
  if (!dialect::mistralCall(std::string_view(t).substr(blk.body_from, blk.json_pos - blk.body_from), !closed,
                            calls)) {
    return closed ? letGo() : hideBlock(t.size(), {});
  }
  return hideBlock(blk.json_pos, std::move(calls));
}

ReplyScanner::State::Step ReplyScanner::State::pythonTag() {
  // The token is followed by JSON calls or pythonic calls and nothing else:
  // the first byte that fits neither lets the block go at once, so a token
  // that opens no call does not hold the rest of the reply to its end.
  for (;;) {
    // json_state 1 means a JSON value, or a pythonic call's bracketed arguments, is being fed to
    // blk.value. after_value allows one ; or , separator, and a closer only after a whole value.
    if (blk.json_state == 1) {
      blk.json_pos += blk.value.feedToClose(std::string_view(t).substr(blk.json_pos));
      if (blk.value.depth > 0) {
        if (!at_end) return Step::Wait;
        return readBody(std::string_view(t).substr(blk.body_from), true, t.size());
      }
      blk.json_state = 0;
      blk.after_value = true;
      continue;
    }
    size_t b = blk.json_pos;
    while (b < t.size() && isSpace(t[b])) ++b;
    blk.json_pos = b;
    if (b >= t.size()) {
      if (!at_end) return Step::Wait;
      return readBody(std::string_view(t).substr(blk.body_from), true, t.size());
    }
    const char c = t[b];
    if (blk.after_value && (c == ';' || c == ',')) {
      blk.json_pos = b + 1;
      blk.after_value = false;
      continue;
    }
    if (c == '{' || c == '[') {
      blk.json_state = 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // A pythonic call: its name, then "(".
      size_t e = b;
      while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '_' || t[e] == '.' || t[e] == '-')) ++e;
      while (e < t.size() && isSpace(t[e])) ++e;
      if (e - b > kMaxTag) return letGo();  // no call name runs this long
      if (e >= t.size() && !at_end) return Step::Wait;
      if (e >= t.size() || t[e] != '(') return letGo();
      blk.json_pos = e;
      blk.json_state = 1;
      continue;
    }
    if (c == '<' && blk.after_value) {
      for (const auto& w : *blk.closers) {
        if (partialAt(b, w.text)) return Step::Wait;
        // The body stops right before the closer, and the closer is hidden with it.
        if (startsAt(b, w.text)) return readBody(std::string_view(t).substr(blk.body_from, b - blk.body_from), false, b + w.text.size());
      }
    }
    return letGo();
  }
}

// The reading half of jsonValue, without parsing. json_state goes from 0 (looking for {) through 1
// (feeding) to 2 (closed). It returns Go once closed or at the end and leaves the parsing to the
// caller. Only an object is accepted.
ReplyScanner::State::Step ReplyScanner::State::jsonValueRaw(size_t from) {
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

// For JSON-aware kinds a leading JSON value is skipped first, so a closer inside its strings is
// not taken. Then the closer is searched for. A match inside a string, or a wrapper closer before
// the body has ended, is passed over and the search goes on after it.
ReplyScanner::State::Step ReplyScanner::State::closedBlock() {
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
  // Per kind, next_closer remembers the closer last found from a clean start, and dead_from the
  // earliest clean start known to have no closer at the end. A later block of the same kind
  // starting inside a range already searched reuses that answer instead of searching again.
  const size_t kind = static_cast<size_t>(blk.kind);
  for (;;) {
    size_t at = npos, len = 0;
    bool consumed = true;
    const size_t start = blk.search_from;
    NextCloser& memo = next_closer[kind];
    const bool first = start == blk.clean_from;
    // At the end, a block starting at or after a point known to have no closer goes straight to
    // endOfReply.
    if (at_end && dead_from[kind] <= blk.clean_from) {
      return endOfReply();
    } else if (first && memo.from != npos && memo.from <= start && start <= memo.at) {
      at = memo.at;
      len = memo.len;
      consumed = memo.consumed;
    } else if (blk.kind == Kind::Wrapper || blk.kind == Kind::Invoke) {
      at = closingTag(len);
    } else {
      const auto& closers = *blk.closers;
      auto [c, which] = findCloser(closers, blk.search_from);
      at = c;
      if (c != npos) {
        len = closers[which].text.size();
        consumed = closers[which].consumed;
      } else {
        blk.search_from = closerTail(closers, blk.search_from, blk.keep);
      }
    }
    if (at == npos) {
      if (!at_end) {
        // closer_only lets feed append later pieces without running the scanner while they hold no
        // < or [.
        closer_only = blk.search_from == t.size();
        return Step::Wait;
      }
      dead_from[kind] = std::min(dead_from[kind], blk.clean_from);
      return endOfReply();
    }
    if (first && memo.at != at) memo = NextCloser{blk.clean_from, at, len, consumed};
    std::string_view body = std::string_view(t).substr(blk.body_from, at - blk.body_from);
    // For these kinds the parser also reads the closing tag, so it stays in the body.
    if (blk.kind == Kind::Function || blk.kind == Kind::Invoke) body = std::string_view(t).substr(blk.body_from, at + len - blk.body_from);
    blk.search_from = at + len;
    if ((blk.kind == Kind::Wrapper && !wrapperBodyEnds(body)) || insideString(at)) {
      // Moving clean_from along with search_from keeps the next search a first one, which the memo
      // and dead_from are keyed on.
      blk.clean_from = blk.search_from;
      continue;
    }
    // A closer that is not consumed stays in the text for prose to read next.
    return readBody(body, false, consumed ? at + len : at);
  }
}

// Tracks, incrementally from q_pos, whether a position lies inside a string of the body. State 1
// is inside a double-quoted string, 2 is just after a backslash in one, and 3 is inside a Gemma
// <|"|> quote. For "a\"b" the escaped quote passes through state 2 and leaves the string open.
// Only DeepSeek, Kimi and Gemma bodies are checked.
bool ReplyScanner::State::insideString(size_t at) {
  if (blk.kind != Kind::DeepSeek && blk.kind != Kind::Kimi && blk.kind != Kind::Gemma) return false;
  static constexpr std::string_view kGemmaQuote = "<|\"|>";
  size_t i = std::max(blk.q_pos, blk.opener_end);
  for (; i < at; ++i) {
    const char c = t[i];
    switch (blk.q_state) {
      case 0:
        if (c == '"') blk.q_state = 1;
        else if (c == '<' && startsAt(i, kGemmaQuote)) blk.q_state = 3, i += kGemmaQuote.size() - 1;
        break;
      case 1:
        if (c == '\\') blk.q_state = 2;
        else if (c == '"') blk.q_state = 0;
        break;
      case 2: blk.q_state = 1; break;
      default:
        if (c == '<' && startsAt(i, kGemmaQuote)) blk.q_state = 0, i += kGemmaQuote.size() - 1;
        break;
    }
  }
  blk.q_pos = std::max(i, at);
  return blk.q_state != 0;
}

// Finds the next </...> whose name, with trailing white space dropped, ends with invoke, or with a
// wrapper word for a wrapper, so prefixed forms like </ns:invoke> match. len is set to the whole
// tag's length. On a miss, search_from is left where a later piece could complete a tag: the
// unfinished </, or the last byte when it is a lone <.
size_t ReplyScanner::State::closingTag(size_t& len) {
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
    // A < before any > means this was no tag; the search resumes at that <.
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

// A wrapper's closer counts only when the body so far ends the way its inner markup does, so an
// inner tag's closer does not end the block early. A <function= body needs </function>, a
// key/value body </arg_value>, and an invoke body a last closing tag ending in invoke>; any other
// body ends at the first closer.
bool ReplyScanner::State::wrapperBodyEnds(std::string_view body) {
  std::string_view b = trim_view(body);
  if (b.starts_with("<function=")) return b.ends_with("</function>");
  if (head(b).find("<arg_key>") != npos) return b.ends_with("</arg_value>");
  if (b.starts_with("<") && head(b).find("invoke") != npos) {
    const size_t lt = b.rfind("</");
    return lt != npos && trim_view(b.substr(lt)).ends_with("invoke>");
  }
  return true;
}

ReplyScanner::State::Step ReplyScanner::State::endOfReply() {
  const size_t kind = static_cast<size_t>(blk.kind);
  // Only a body that starts like call markup is read; and once a block
  // of this kind failed so, a later one (inside its body) is let go
  // without reading the rest of the reply again.
  std::string_view after = std::string_view(t).substr(blk.opener_end);
  // At most kMaxTag bytes after the opener decide whether the body looks like call markup. A token
  // opener needs only a start that a JSON, pythonic or tag body could have.
  after = trim_view(after.substr(0, std::min<size_t>(after.size(), kMaxTag)));
  const bool structured = blk.opener_is_token ? (after.empty() || after.front() == '{' || after.front() == '[' ||
                                                 after.front() == '<' || std::isalpha(static_cast<unsigned char>(after.front())))
                                              : looksLikeCallBody(after);
  if (failed_unclosed[kind] || !structured) return letGo();
  std::string_view body = std::string_view(t).substr(blk.body_from);
  const size_t found_before = found.size();
  Step s = readBody(body, true, t.size());
  // The kind is marked failed only when reading found no call and let the block go.
  if (found.size() == found_before && mode == Mode::Prose) failed_unclosed[kind] = true;
  return s;
}

// Parses a block's body by kind. unclosed means the body ran to the end of the reply without its
// closer, and end is where the hidden text stops. Calls from marked forms stand on their own;
// calls from unmarked forms (pythonic, bare names) are kept only when allKnown accepts every one.
ReplyScanner::State::Step ReplyScanner::State::readBody(std::string_view body, bool unclosed, size_t end) {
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
        // First read with the flag set; when that fails on a cut-off body, a second read without
        // it keeps whatever calls it yields.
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
      // An empty harmony message is a call without arguments, written as {}.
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

// A reply that opened like bare JSON is held until the end. Then, with trailing control tokens
// stripped, all of it must read as JSON or pythonic calls to known tools. Otherwise it is shown as
// prose from pos, with the held leading white space first.
ReplyScanner::State::Step ReplyScanner::State::whole() {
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

// With at_end set no step waits for more text, so partial markers are settled in this last run.
void ReplyScanner::State::finish(ScanOutput& o) {
  at_end = true;
  run(o);
}

}  // namespace quorrin::agent
