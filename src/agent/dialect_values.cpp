// The pythonic and Gemma call forms: small value languages of their own,
// read into JSON.
#include <cctype>

#include "agent/dialect_text.hpp"
#include "agent/dialects.hpp"
#include "util/strings.hpp"

namespace quorrin::agent::dialect {

namespace {

// A reader of the small value languages of the pythonic and Gemma forms.
class ValueReader {
 public:
  // A cursor over s_. Most readers skip white space first and, on failure, leave at_ wherever
  // reading stopped; callers give up on the whole body instead of backtracking. gemma_ also
  // accepts <|"|>-delimited strings.
  ValueReader(std::string_view s, bool gemma) : s_(s), gemma_(gemma) {}
  std::string_view s_;
  size_t at_ = 0;
  bool gemma_;
  int depth_ = 0;

  static constexpr std::string_view kQuote = "<|\"|>";

  void space() { at_ = skipSpace(s_, at_); }
  // The character is consumed only on a match; the skipped white space stays consumed either way.
  bool eat(char c) {
    space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool done() {
    space();
    return at_ >= s_.size();
  }

  // Accepts letters, digits, "_", "." and "-", so names such as "fs.read-file" are read whole;
  // nothing read gives nullopt.
  std::optional<std::string> identifier() {
    space();
    size_t b = at_;
    while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_' || s_[at_] == '.' ||
                               s_[at_] == '-')) {
      ++at_;
    }
    if (at_ == b) return std::nullopt;
    return std::string(s_.substr(b, at_ - b));
  }

  std::optional<std::string> quoted() {
    space();
    // The Gemma string runs to the next delimiter verbatim, with no escapes; a missing end fails.
    if (gemma_ && startsAt(s_, at_, kQuote)) {
      const size_t end = s_.find(kQuote, at_ + kQuote.size());
      if (end == npos) return std::nullopt;
      std::string v(s_.substr(at_ + kQuote.size(), end - at_ - kQuote.size()));
      at_ = end + kQuote.size();
      return v;
    }
    if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return std::nullopt;
    const char q = s_[at_];
    // Three equal quote characters open a triple-quoted string, which ends only at three again, so
    // a lone quote inside it is kept as text.
    const bool triple = s_.substr(at_).starts_with(std::string(3, q));
    at_ += triple ? 3 : 1;
    std::string v;
    while (at_ < s_.size()) {
      char c = s_[at_];
      if (c == q && (!triple || s_.substr(at_).starts_with(std::string(3, q)))) {
        at_ += triple ? 3 : 1;
        return v;
      }
      if (c == '\\' && at_ + 1 < s_.size()) {
        char e = s_[at_ + 1];
        at_ += 2;
        switch (e) {
          case 'n': v += '\n'; break;
          case 't': v += '\t'; break;
          case 'r': v += '\r'; break;
          case '0': v += '\0'; break;
          default: v += e; break;
        }
        continue;
      }
      v += c;
      ++at_;
    }
    // Reaching the end without a closing quote fails.
    return std::nullopt;
  }

  std::optional<Json> value() {
    // Nesting deeper than 64 fails; depth_ is restored on every return so siblings are not
    // counted.
    if (++depth_ > 64) return std::nullopt;
    auto v = valueInner();
    --depth_;
    return v;
  }

  std::optional<Json> valueInner() {
    space();
    if (at_ >= s_.size()) return std::nullopt;
    const char c = s_[at_];
    if (c == '"' || c == '\'' || (gemma_ && startsAt(s_, at_, kQuote))) {
      auto q = quoted();
      if (!q) return std::nullopt;
      return Json(std::move(*q));
    }
    // Python tuples are read as JSON arrays as well. A trailing comma is accepted: "[1, 2,]" gives
    // [1, 2].
    if (c == '[' || c == '(') {
      const char close = c == '[' ? ']' : ')';
      ++at_;
      Json arr = Json::array();
      if (eat(close)) return arr;
      for (;;) {
        auto v = value();
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
        if (eat(',')) {
          if (eat(close)) return arr;
          continue;
        }
        if (eat(close)) return arr;
        return std::nullopt;
      }
    }
    if (c == '{') {
      ++at_;
      Json obj = Json::object();
      if (eat('}')) return obj;
      for (;;) {
        auto k = key();
        if (!k || !eat(':')) return std::nullopt;
        auto v = value();
        if (!v) return std::nullopt;
        obj[*k] = std::move(*v);
        if (eat(',')) {
          if (eat('}')) return obj;
          continue;
        }
        if (eat('}')) return obj;
        return std::nullopt;
      }
    }
    // A bare literal: a number or a keyword.
    size_t b = at_;
    // A bare literal runs until white space or a delimiter. Python and JSON keyword spellings both
    // map to JSON values; anything else must parse as a JSON number, so "3.5" is read and "abc"
    // fails.
    while (at_ < s_.size() && !isSpace(s_[at_]) && s_[at_] != ',' && s_[at_] != ')' && s_[at_] != ']' &&
           s_[at_] != '}') {
      ++at_;
    }
    std::string_view word = s_.substr(b, at_ - b);
    if (word == "True" || word == "true") return Json(true);
    if (word == "False" || word == "false") return Json(false);
    if (word == "None" || word == "null") return Json(nullptr);
    if (word.empty()) return std::nullopt;
    auto num = tryJson(word);
    if (!num || !num->is_number()) return std::nullopt;
    return std::move(*num);
  }

  std::optional<std::string> key() {
    space();
    if (at_ < s_.size() && (s_[at_] == '"' || s_[at_] == '\'' || (gemma_ && startsAt(s_, at_, kQuote)))) {
      return quoted();
    }
    size_t b = at_;
    while (at_ < s_.size() && s_[at_] != ':' && s_[at_] != '}' && s_[at_] != ',') ++at_;
    std::string k = trim(s_.substr(b, at_ - b));
    if (k.empty()) return std::nullopt;
    return k;
  }
};

}  // namespace

// Reads "name(k=v, ...)" calls separated by commas, optionally inside one pair of brackets.
// Example: [read(path="a"), ls()] gives two calls with inputs {"path":"a"} and {}. Calls are
// collected in `found` and appended to out only after the whole body has been read, so a failure
// adds nothing.
bool pythonicCalls(std::string_view body, std::vector<ParsedCall>& out) {
  ValueReader r(asciiTrim(body), false);
  const bool bracketed = r.eat('[');
  std::vector<ParsedCall> found;
  for (;;) {
    auto name = r.identifier();
    // A name must also pass plausibleName, and only keyword arguments are accepted.
    if (!name || !plausibleName(*name) || !r.eat('(')) return false;
    Json args = Json::object();
    if (!r.eat(')')) {
      for (;;) {
        auto k = r.identifier();
        if (!k || !r.eat('=')) return false;
        auto v = r.value();
        if (!v) return false;
        args[*k] = std::move(*v);
        if (r.eat(',')) {
          if (r.eat(')')) break;
          continue;
        }
        if (r.eat(')')) break;
        return false;
      }
    }
    found.push_back(ParsedCall{std::move(*name), dump_json(args)});
    if (r.eat(',')) continue;
    break;
  }
  if (bracketed && !r.eat(']')) return false;
  // Any trailing text after the last call, or an unclosed bracket, rejects the whole body.
  if (!r.done()) return false;
  for (auto& c : found) out.push_back(std::move(c));
  return true;
}

bool gemmaCalls(std::string_view body, std::vector<ParsedCall>& out) {
  ValueReader r(asciiTrim(body), true);
  std::vector<ParsedCall> found;
  while (!r.done()) {
    r.space();
    // Each call is "call:", a name up to the first "{", then an object; the name is the trimmed
    // text between them.
    if (!startsAt(r.s_, r.at_, "call:")) return false;
    r.at_ += 5;
    const size_t brace = r.s_.find('{', r.at_);
    if (brace == npos) return false;
    ParsedCall call;
    call.name = trim(r.s_.substr(r.at_, brace - r.at_));
    if (!plausibleName(call.name)) return false;
    r.at_ = brace;
    auto args = r.value();
    if (!args || !args->is_object()) return false;
    // Strings are raw text to be typed by the schema; the rest is typed
    // by the way it is written.
    call.raw_args = Json::object();
    // String-valued keys are listed in raw_keys so the schema can type them later. Example:
    // call:f{path:<|"|>a<|"|>, n:3} gives raw_keys ["path"] and input {"path":"a","n":3}.
    for (auto& [k, v] : args->items()) {
      call.raw_args[k] = v;
      if (v.is_string()) call.raw_keys.push_back(k);
    }
    call.input = dump_json(*args);
    // raw_args is cleared when no value was a string, leaving nothing for later typing.
    if (call.raw_keys.empty()) call.raw_args = Json();
    found.push_back(std::move(call));
  }
  // A body of white space only has no calls and counts as not this form.
  if (found.empty()) return false;
  for (auto& c : found) out.push_back(std::move(c));
  return true;
}

}  // namespace quorrin::agent::dialect
