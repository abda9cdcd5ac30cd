/*
 * Reads the bodies of the tool-call dialects that models write into reply text, turning each into
 * ParsedCall values. The forms covered are JSON objects or lists, <function=...> blocks,
 * arg_key/arg_value pairs, invoke markup, special-token segments and the [ARGS] form. jsonCalls,
 * functionBlocks, keyValueCall, mistralCall and the token readers append to `out` only once their
 * whole body has parsed. Tag-style readers store values as text through putRaw, which keeps
 * first-seen key order in raw_keys. finishRaw then builds `input` by each value's look, and
 * typedArguments can later retype the same raw text against a tool schema. parseLenient with
 * repair completes a body cut off at the end of a reply.
 */
#include "agent/dialects.hpp"

#include <algorithm>
#include <cctype>

#include "agent/dialect_text.hpp"
#include "util/strings.hpp"

namespace quorrin::agent::dialect {

// parse_json, after a look at the first byte: most raw values are plain
// words, and a failed parse costs far more than the look.
std::optional<Json> tryJson(std::string_view v) {
  // Trimmed first so that leading white space does not hide the first byte from the check below.
  v = asciiTrim(v);
  if (v.empty()) return std::nullopt;
  const char c = v.front();
  // Only bytes that can open a JSON value pass: object, array, string, a minus or digit for
  // numbers, and t, f or n for true, false and null. So "hello" is rejected without a parse, while
  // "nope" passes here and fails in parse_json.
  if (!(c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n')) {
    return std::nullopt;
  }
  auto parsed = parse_json(v);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// A value written as text, read by its look: JSON when it parses (a number,
// true, an object...), else the text itself.
Json lookValue(const std::string& v) {
  if (v.empty()) return std::string();
  auto parsed = tryJson(v);
  // For example "42" becomes the number 42, "true" the boolean and "{\"a\":1}" an object, while
  // "hello" stays the text "hello".
  if (!parsed) return v;
  return std::move(*parsed);
}

// Drops one line break (LF or CRLF) at each end: the dialects put the value
// on lines of its own, and a file body's own last line break stays.
std::string dropOuterBreak(std::string_view v) {
  // CRLF is tested before LF so that both of its bytes go together; only one break goes at each
  // end, so "\n\nx\n" becomes "\nx".
  if (v.starts_with("\r\n")) v.remove_prefix(2);
  else if (v.starts_with("\n")) v.remove_prefix(1);
  if (v.ends_with("\r\n")) v.remove_suffix(2);
  else if (v.ends_with("\n")) v.remove_suffix(1);
  return std::string(v);
}

// Records a raw-text argument; the later of two with one name wins.
void putRaw(ParsedCall& call, const std::string& key, std::string value) {
  // raw_args may start out null, so it becomes an object on first use.
  if (!call.raw_args.is_object()) call.raw_args = Json::object();
  // raw_keys lists each name once, in first-seen order; a repeated name overwrites the value but
  // keeps its first position.
  if (!call.raw_args.contains(key)) call.raw_keys.push_back(key);
  call.raw_args[key] = std::move(value);
}

// The raw arguments in the byte order of their names.
void sortRaw(ParsedCall& call) {
  if (call.raw_keys.size() < 2) return;
  // std::string compares byte by byte, so "Path" sorts before "content" (upper case before lower
  // case).
  std::sort(call.raw_keys.begin(), call.raw_keys.end());
  Json sorted = Json::object();
  for (const auto& k : call.raw_keys) sorted[k] = std::move(call.raw_args[k]);
  call.raw_args = std::move(sorted);
}

// The input of a call with raw arguments, typed by their look.
void finishRaw(ParsedCall& call) {
  // With no raw arguments the input is the empty object and raw_args goes back to null, which
  // typedArguments treats as nothing to retype.
  if (!call.raw_args.is_object() || call.raw_args.empty()) {
    call.input = "{}";
    call.raw_args = Json();
    return;
  }
  // Works on a copy so raw_args keeps the text as written: "5" becomes 5 in `input`, while
  // raw_args still holds "5" for typedArguments.
  Json args = call.raw_args;
  for (const auto& k : call.raw_keys) {
    if (args[k].is_string()) args[k] = lookValue(args[k].get<std::string>());
  }
  call.input = dump_json(args);
}

// Reads one call object into `out`. It needs a string name that passes plausibleName after
// trimming, and arguments that are absent, null, an object, or a string holding an object;
// anything else gives false.
bool callFromObject(const Json& obj, std::vector<ParsedCall>& out) {
  if (!obj.is_object()) return false;
  const Json* src = &obj;
  // Nested form, e.g. {"id":"c1","function":{"name":"read","arguments":"{}"}}: the name and
  // arguments come from the inner object, while the id is still read from the outer one.
  if (!obj.contains("name") && obj.contains("function") && obj["function"].is_object()) src = &obj["function"];
  auto name_it = src->find("name");
  if (name_it == src->end() || !name_it->is_string()) return false;
  std::string name = trim(name_it->get<std::string>());
  if (!plausibleName(name)) return false;
  Json args = Json::object();
  // The first of these keys that is present and not null decides, so "arguments" wins over "input"
  // when both are given.
  for (const char* key : {"arguments", "parameters", "args", "input"}) {
    auto it = src->find(key);
    if (it == src->end() || it->is_null()) continue;
    if (it->is_string()) {
      // Arguments sent as a JSON text inside a string (escapes doubled).
      std::string text = trim(it->get<std::string>());
      // A blank string means no arguments, and args stays the empty object.
      if (text.empty()) break;
      auto parsed = tryJson(text);
      // A string that is not a JSON object, such as "[1]" or plain prose, rejects the whole call.
      if (!parsed || !parsed->is_object()) return false;
      args = std::move(*parsed);
    } else if (it->is_object()) {
      args = *it;
    } else {
      return false;
    }
    break;
  }
  ParsedCall call;
  call.name = std::move(name);
  // With none of the argument keys present, input is "{}".
  call.input = dump_json(args);
  if (auto id = obj.find("id"); id != obj.end() && id->is_string()) call.id = id->get<std::string>();
  out.push_back(std::move(call));
  return true;
}

// An array must be non-empty and every element a call. Elements read before a failing one stay in
// `out`, which jsonCalls passes as a local list.
bool callsFromJson(const Json& v, std::vector<ParsedCall>& out) {
  if (v.is_array()) {
    if (v.empty()) return false;
    for (const auto& e : v) {
      if (!callFromObject(e, out)) return false;
    }
    return true;
  }
  return callFromObject(v, out);
}

}  // namespace

bool plausibleName(std::string_view name) {
  // The 128-byte cap and the character set reject prose caught between markers; "read file" fails
  // on its space.
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    // Cast to unsigned char because std::isalnum is undefined for negative values other than EOF.
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':' || c == '/')) return false;
  }
  return true;
}

size_t jsonValueEnd(std::string_view text, size_t from) {
  from = skipSpace(text, from);
  // Only an object or array counts; a string or number at `from` gives npos.
  if (from >= text.size() || (text[from] != '{' && text[from] != '[')) return npos;
  BracketScanner s;
  const size_t n = s.feedToClose(text.substr(from));
  // The value is closed when the scanner's depth is back to zero or below; its end is then `from`
  // plus the count fed.
  return s.depth <= 0 ? from + n : npos;
}

std::optional<Json> parseLenient(std::string_view text, bool repair) {
  text = asciiTrim(text);
  if (text.empty()) return std::nullopt;
  // Well-formed text returns at once; repair only runs on text that fails to parse.
  if (auto parsed = tryJson(text)) return parsed;
  if (!repair) return std::nullopt;
  std::string fixed(text);
  std::string closers;
  bool in_string = false, escape = false;
  // Tracks string and escape state, so brackets inside strings are ignored, and stacks the closer
  // each open bracket needs. Any closer pops the top whatever its kind.
  for (char c : fixed) {
    if (escape) {
      escape = false;
      continue;
    }
    if (in_string) {
      if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') closers.push_back('}');
    else if (c == '[') closers.push_back(']');
    else if ((c == '}' || c == ']') && !closers.empty()) closers.pop_back();
  }
  // A trailing lone backslash is dropped so that it cannot escape the quote added next.
  if (escape) fixed.pop_back();
  if (in_string) fixed.push_back('"');
  while (!fixed.empty() && (isSpace(fixed.back()) || fixed.back() == ',')) fixed.pop_back();
  // A key whose value never came gets null: {"a": becomes {"a":null}.
  if (!fixed.empty() && fixed.back() == ':') fixed += "null";
  // Closers go on innermost first: [{"a":[1, stacks "]}]" and gives [{"a":[1]}]; {"path":"src/ma
  // first gains a quote, then gives {"path":"src/ma"}.
  fixed.append(closers.rbegin(), closers.rend());
  // The repaired text can still fail, e.g. a body cut inside a key, {"pa, becomes {"pa"}.
  return tryJson(fixed);
}

bool jsonCalls(std::string_view text, bool repair, std::vector<ParsedCall>& out) {
  std::vector<ParsedCall> found;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && (isSpace(text[at]) || text[at] == ';' || text[at] == ',')) ++at;
    if (at >= text.size()) break;
    const size_t end = jsonValueEnd(text, at);
    // Without repair an unclosed value rejects the text. With repair the rest of the text becomes
    // one value; only that cut-off last value is repaired, and closed ones parse strictly.
    if (end == npos && !repair) return false;
    const size_t stop = end == npos ? text.size() : end;
    auto v = parseLenient(text.substr(at, stop - at), end == npos);
    if (!v || !callsFromJson(*v, found)) return false;
    at = stop;
  }
  // A text of separators only has no call and gives false.
  if (found.empty()) return false;
  for (auto& c : found) out.push_back(std::move(c));
  return true;
}

bool functionBlocks(std::string_view body, bool unclosed, std::vector<ParsedCall>& out) {
  static constexpr std::string_view kOpen = "<function=", kClose = "</function>";
  static constexpr std::string_view kParam = "<parameter=", kParamClose = "</parameter>";
  std::vector<ParsedCall> found;
  size_t at = skipSpace(body, 0);
  while (at < body.size()) {
    // Anything but white space before or between function blocks means the body is not this
    // dialect.
    if (!startsAt(body, at, kOpen)) return false;
    const size_t gt = body.find('>', at);
    if (gt == npos) return false;
    ParsedCall call;
    // The name is the text between "=" and the first '>'.
    call.name = trim(body.substr(at + kOpen.size(), gt - at - kOpen.size()));
    if (!plausibleName(call.name)) return false;
    at = skipSpace(body, gt + 1);
    // A body starting with a bracket is the arguments as JSON, which must be an object; a cut-off
    // value is accepted only when `unclosed`, and is then repaired.
    if (at < body.size() && (body[at] == '{' || body[at] == '[')) {
      const size_t end = jsonValueEnd(body, at);
      if (end == npos && !unclosed) return false;
      auto v = parseLenient(body.substr(at, (end == npos ? body.size() : end) - at), end == npos);
      if (!v || !v->is_object()) return false;
      call.input = dump_json(*v);
      at = end == npos ? body.size() : skipSpace(body, end);
    } else {
      while (at < body.size() && startsAt(body, at, kParam)) {
        const size_t pgt = body.find('>', at);
        if (pgt == npos) return false;
        std::string key = trim(body.substr(at + kParam.size(), pgt - at - kParam.size()));
        const size_t from = pgt + 1;
        // The value ends at the first closing tag that the next parameter,
        // the function's close or the body's end follows: a file may hold
        // "</parameter>" itself.
        size_t value_end = npos, next = npos;
        for (size_t c = body.find(kParamClose, from); c != npos; c = body.find(kParamClose, c + 1)) {
          const size_t after = skipSpace(body, c + kParamClose.size());
          if (after >= body.size() || startsAt(body, after, kParam) || startsAt(body, after, kClose)) {
            value_end = c;
            next = after;
            break;
          }
        }
        // With no qualifying closing tag, only an unclosed reply is accepted, and the value then
        // runs to the body's end.
        if (value_end == npos) {
          if (!unclosed) return false;
          value_end = body.size();
          next = body.size();
        }
        // A parameter with an empty name is dropped; its value still moves `at` forward.
        if (!key.empty()) putRaw(call, key, dropOuterBreak(body.substr(from, value_end - from)));
        at = next;
      }
      // A function with no parameters gets input "{}".
      finishRaw(call);
    }
    // After the arguments the function must close, unless the body ended and `unclosed` allows
    // that.
    if (startsAt(body, at, kClose)) {
      at = skipSpace(body, at + kClose.size());
    } else if (!(at >= body.size() && unclosed)) {
      return false;
    }
    found.push_back(std::move(call));
  }
  if (found.empty()) return false;
  for (auto& c : found) out.push_back(std::move(c));
  return true;
}

bool keyValueCall(std::string_view body, std::vector<ParsedCall>& out) {
  static constexpr std::string_view kKey = "<arg_key>", kKeyClose = "</arg_key>";
  static constexpr std::string_view kVal = "<arg_value>", kValClose = "</arg_value>";
  body = asciiTrim(body);
  // The name ends at the first '<', line break or '{'. std::string::npos is the largest size_t, so
  // missing ones lose the min; "get_weather<arg_key>..." gives "get_weather".
  size_t name_end = std::min({body.find('<'), body.find('\n'), body.find('{'), body.size()});
  ParsedCall call;
  call.name = trim(body.substr(0, name_end));
  if (!plausibleName(call.name)) return false;
  size_t at = skipSpace(body, name_end);
  if (at < body.size() && body[at] == '{') {
    // The JSON form is parsed without repair.
    auto v = parseLenient(body.substr(at), false);
    if (!v || !v->is_object()) return false;
    call.input = dump_json(*v);
    out.push_back(std::move(call));
    return true;
  }
  while (at < body.size()) {
    if (!startsAt(body, at, kKey)) return false;
    const size_t kc = body.find(kKeyClose, at);
    if (kc == npos) return false;
    std::string key = trim(body.substr(at + kKey.size(), kc - at - kKey.size()));
    at = skipSpace(body, kc + kKeyClose.size());
    if (!startsAt(body, at, kVal)) return false;
    const size_t from = at + kVal.size();
    size_t value_end = npos;
    // The value ends at the first </arg_value> followed by another <arg_key> or the body's end, so
    // a value may itself hold "</arg_value>".
    for (size_t c = body.find(kValClose, from); c != npos; c = body.find(kValClose, c + 1)) {
      const size_t after = skipSpace(body, c + kValClose.size());
      if (after >= body.size() || startsAt(body, after, kKey)) {
        value_end = c;
        at = after;
        break;
      }
    }
    // An unclosed value rejects the whole call; this form has no cut-off mode.
    if (value_end == npos) return false;
    // Values are kept as written, line breaks included.
    if (!key.empty()) putRaw(call, key, std::string(body.substr(from, value_end - from)));
  }
  finishRaw(call);
  out.push_back(std::move(call));
  return true;
}

bool invokeBlocks(std::string_view text, std::vector<ParsedCall>& out, bool strict) {
  // Strict: the text holds invoke blocks and white space only, and each
  // block parameters and white space only; anything else is prose that
  // happens to hold the tags.
  auto blank = [](std::string_view s) { return asciiTrim(s).empty(); };
  ElementFinder invokes(text, "invoke");
  size_t pos = 0;
  size_t found = 0;
  while (pos <= text.size()) {
    auto inv = invokes.next(pos);
    if (!inv) break;
    // In strict mode, text between the previous element and this one must be blank.
    if (strict && !blank(text.substr(pos, inv->begin - pos))) return false;
    pos = inv->end;
    ParsedCall call;
    call.name = trim(inv->name);
    // A nameless invoke is skipped; `pos` has already moved past it, so the search goes on.
    if (call.name.empty()) continue;
    const std::string_view body = inv->body;
    ElementFinder params(body, "parameter");
    size_t bpos = 0;
    while (bpos <= body.size()) {
      auto par = params.next(bpos);
      if (!par) break;
      if (strict && !blank(body.substr(bpos, par->begin - bpos))) return false;
      bpos = par->end;
      std::string key = trim(par->name);
      if (key.empty()) continue;
      // White space trimmed, then the line breaks at either end.
      std::string_view v = trim_view(par->body);
      const size_t b = v.find_first_not_of("\r\n");
      // A value of line breaks only becomes empty.
      v = b == npos ? std::string_view() : v.substr(b, v.find_last_not_of("\r\n") - b + 1);
      putRaw(call, key, std::string(v));
    }
    if (strict && bpos < body.size() && !blank(body.substr(bpos))) return false;
    // Keys sorted, as the markup form has always given them.
    sortRaw(call);
    finishRaw(call);
    out.push_back(std::move(call));
    ++found;
  }
  if (strict && pos < text.size() && !blank(text.substr(pos))) return false;
  // True only when at least one named invoke was taken.
  return found > 0;
}

namespace {

// The calls of a special-token dialect: each from `begin` to `end` (or the
// next `begin`, or the body's end), split at `sep` into a head and the
// arguments; `read` fills in the call from those. False when any segment
// is not a call, or there is none.
template <typename Read>
bool tokenCalls(std::string_view body, std::string_view begin, std::string_view end, std::string_view sep,
                std::vector<ParsedCall>& out, Read read) {
  std::vector<ParsedCall> found;
  // Text before the first begin token is ignored, as is text between an end token and the next
  // begin.
  for (size_t at = body.find(begin); at != npos;) {
    const size_t from = at + begin.size();
    size_t scan_from = from;
    // Arguments written as JSON may hold the tokens themselves: the
    // segment ends after the JSON value.
    const size_t split_at = body.find(sep, from);
    // The separator counts only when it comes before this segment's end token and the next begin
    // token. A JSON value after it is then skipped whole, so that {"s":"<|tool_call_end|>"} does
    // not end the segment inside its string.
    if (split_at != npos && split_at < std::min(body.find(end, from), body.find(begin, from))) {
      const size_t a = skipSpace(body, split_at + sep.size());
      if (a < body.size() && body[a] == '{') {
        // An unclosed JSON value leaves scan_from at `from`, so the segment ends at the first
        // token after it.
        if (const size_t j = jsonValueEnd(body, a); j != npos) scan_from = j;
      }
    }
    const size_t next = body.find(begin, scan_from);
    size_t stop = std::min(body.find(end, scan_from), next);
    // Neither token follows, so the segment runs to the body's end.
    if (stop == npos) stop = body.size();
    std::string_view seg = body.substr(from, stop - from);
    at = next;
    const size_t split = seg.find(sep);
    // A segment without the separator is not a call, and the whole body is rejected.
    if (split == npos) return false;
    ParsedCall call;
    // `read` gets the trimmed head and the raw rest; it sets the name (and id) and returns the
    // argument text.
    std::string_view args = asciiTrim(read(asciiTrim(seg.substr(0, split)), seg.substr(split + sep.size()), call));
    if (!plausibleName(call.name)) return false;
    if (args.empty()) {
      call.input = "{}";
    } else {
      // Always repaired, so a final segment cut off by the end of the reply still yields its call.
      auto v = parseLenient(args, true);
      if (!v || !v->is_object()) return false;
      call.input = dump_json(*v);
    }
    found.push_back(std::move(call));
  }
  if (found.empty()) return false;
  for (auto& c : found) out.push_back(std::move(c));
  return true;
}

}  // namespace

bool deepseekCalls(std::string_view body, std::vector<ParsedCall>& out) {
  return tokenCalls(body, "<｜tool▁call▁begin｜>", "<｜tool▁call▁end｜>", "<｜tool▁sep｜>", out,
                    [](std::string_view head, std::string_view rest, ParsedCall& call) {
                      std::string_view args;
                      // With head "function", the name is the first line after the separator and
                      // the arguments follow it; otherwise the head is the name and the whole rest
                      // is arguments.
                      if (head == "function") {
                        // function<｜tool▁sep｜>N, a line break, and the arguments in a fence.
                        const size_t nl = rest.find('\n');
                        call.name = trim(rest.substr(0, nl == npos ? rest.size() : nl));
                        args = nl == npos ? std::string_view() : rest.substr(nl + 1);
                      } else {
                        call.name = std::string(head);
                        args = rest;
                      }
                      args = asciiTrim(args);
                      // A fenced block loses its first line (with any language tag) and everything
                      // from its last fence on, so "```json\n{}\n```" gives "{}\n".
                      if (args.starts_with("```")) {
                        const size_t nl = args.find('\n');
                        args = nl == npos ? std::string_view() : args.substr(nl + 1);
                        const size_t fence = args.rfind("```");
                        if (fence != npos) args = args.substr(0, fence);
                      }
                      return args;
                    });
}

bool kimiCalls(std::string_view body, std::vector<ParsedCall>& out) {
  return tokenCalls(body, "<|tool_call_begin|>", "<|tool_call_end|>", "<|tool_call_argument_begin|>", out,
                    [](std::string_view head, std::string_view rest, ParsedCall& call) {
                      // functions.N:0, the id the model gave the call.
                      call.id = std::string(head);
                      std::string_view name = head;
                      // Ten is the length of "functions.".
                      if (name.starts_with("functions.")) name.remove_prefix(10);
                      // A trailing ":digits" index is removed: "functions.read_file:3" gives name
                      // "read_file", while the id keeps the whole head. A colon followed by
                      // anything else stays, so "ns:tool" is unchanged.
                      if (const size_t colon = name.rfind(':'); colon != npos) {
                        std::string_view idx = name.substr(colon + 1);
                        if (!idx.empty() && idx.find_first_not_of("0123456789") == npos) name = name.substr(0, colon);
                      }
                      call.name = std::string(name);
                      return rest;
                    });
}

bool mistralCall(std::string_view body, bool repair, std::vector<ParsedCall>& out) {
  static constexpr std::string_view kArgs = "[ARGS]", kId = "[CALL_ID]";
  // The first "[ARGS]" splits the head from the arguments.
  const size_t args_at = body.find(kArgs);
  if (args_at == npos) return false;
  ParsedCall call;
  std::string_view head = body.substr(0, args_at);
  // "get[CALL_ID]abc" gives name "get" and id "abc".
  if (const size_t id_at = head.find(kId); id_at != npos) {
    call.id = trim(head.substr(id_at + kId.size()));
    head = head.substr(0, id_at);
  }
  call.name = trim(head);
  if (!plausibleName(call.name)) return false;
  std::string_view args = asciiTrim(body.substr(args_at + kArgs.size()));
  if (args.empty()) {
    call.input = "{}";
  } else {
    auto v = parseLenient(args, repair);
    if (!v || !v->is_object()) return false;
    call.input = dump_json(*v);
  }
  out.push_back(std::move(call));
  return true;
}

std::string typedArguments(const ParsedCall& call, const Json& schema) {
  // Calls read from JSON dialects have no raw keys and keep their input.
  if (call.raw_keys.empty() || !call.raw_args.is_object()) return call.input;
  // Starts from the raw text, not `input`, so finishRaw's guess by look does not decide the type
  // here.
  Json args = call.raw_args;
  const Json* props = nullptr;
  if (schema.is_object()) {
    auto it = schema.find("properties");
    if (it != schema.end() && it->is_object()) props = &*it;
  }
  for (const auto& k : call.raw_keys) {
    if (!args.contains(k) || !args[k].is_string()) continue;
    const std::string raw = args[k].get<std::string>();
    std::string type;
    // Takes the property's "type"; for an array of types, the first string other than "null" is
    // used, so ["null","integer"] gives "integer".
    if (props && props->contains(k) && (*props)[k].is_object()) {
      const Json& t = (*props)[k].value("type", Json());
      if (t.is_string()) {
        type = t.get<std::string>();
      } else if (t.is_array()) {
        for (const auto& e : t) {
          if (e.is_string() && e.get<std::string>() != "null") {
            type = e.get<std::string>();
            break;
          }
        }
      }
    }
    const std::string v = trim(raw);
    // A string-typed value keeps its raw text, untrimmed.
    if (type == "string") continue;
    if (type == "integer" || type == "number") {
      auto n = tryJson(v);
      // "number" takes any JSON number; "integer" also needs json_int64 to yield a value.
      // Otherwise the text stays.
      if (n && n->is_number() && (type == "number" || json_int64(*n))) {
        args[k] = type == "integer" ? Json(*json_int64(*n)) : std::move(*n);
      }
    } else if (type == "boolean") {
      // Case is ignored, so "TRUE" becomes true; any other text stays as written.
      if (iequals(v, "true")) args[k] = true;
      else if (iequals(v, "false")) args[k] = false;
    } else if (type == "object" || type == "array") {
      auto j = tryJson(v);
      // The parsed value must be of the declared kind, or the text stays.
      if (j && (type == "object" ? j->is_object() : j->is_array())) args[k] = std::move(*j);
    } else {
      // With no declared type (or a type not handled above), the value is read by its look, so
      // "12" becomes 12.
      args[k] = lookValue(v);
    }
  }
  return dump_json(args);
}

}  // namespace quorrin::agent::dialect
