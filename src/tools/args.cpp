/*
 * Provides the JSON field decoders and the lenient parsing behind Args<T>. unmarshalLenient tries
 * looser and looser readings of raw model output: the whole text, the first fenced block, the
 * outermost brace span, and that span with its escapes repaired. It stops at the first reading
 * that both parses and passes the caller's decode callback. FindKey gives each generated
 * DecodeArgs field its key lookup.
 */
#include "tools/args.hpp"

#include <cmath>
#include <limits>

#include "util/strings.hpp"

namespace quorrin::tools {

const Json* FindKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // Falls back to a linear scan and returns the first case-insensitive match in the object's
  // iteration order.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (iequals(i.key(), key)) return &i.value();
  }
  return nullptr;
}

bool DecodeValue(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

bool DecodeValue(const Json& j, int64_t& out) {
  if (j.is_number_integer()) {
    // Unsigned values above the int64 maximum, such as 9223372036854775808, are refused instead of
    // wrapping. Floats are refused even when they are whole numbers, such as 3.0.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    out = j.get<int64_t>();
    return true;
  }
  return false;  // floats, strings and the rest do not fit an integer
}

bool DecodeValue(const Json& j, int& out) {
  int64_t v = 0;
  if (!DecodeValue(j, v)) return false;
  // Narrows with a range check: 3000000000 fits int64 but is refused for int.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(v);
  return true;
}

bool DecodeValue(const Json& j, double& out) {
  // Integers are accepted too and converted to double.
  if (!j.is_number()) return false;
  out = j.get<double>();
  return true;
}

bool DecodeValue(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

bool DecodeValue(const Json& j, Json& out) {
  out = j;
  return true;
}

namespace {

// A parse failure and a decode mismatch both just return false, so the caller moves on to its next
// reading.
bool tryDecode(std::string_view text, const std::function<bool(const Json&)>& decode) {
  auto parsed = parse_json(text);
  if (!parsed) return false;
  return decode(*parsed);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::pair<std::string, bool> repairEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool in_string = false;
  bool changed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t backslashes = 0;
      // Counts the backslashes in the input just before the quote. An even count, such as `\\"`,
      // makes the quote real and toggles string state; an odd count, such as `\"`, leaves it
      // escaped.
      for (size_t k = i; k > 0 && text[k - 1] == '\\'; --k) ++backslashes;
      if (backslashes % 2 == 0) in_string = !in_string;
      out += c;
      continue;
    }
    if (in_string) {
      // Inside a string, a raw LF becomes the two-character escape \n, and a raw CR is dropped.
      if (c == '\n') {
        out += "\\n";
        changed = true;
        continue;
      }
      if (c == '\r') {
        changed = true;
        continue;
      }
      if (c == '\\' && i + 1 < text.size()) {
        char n = text[i + 1];
        bool valid = n == '"' || n == '/' || n == '\\' || n == 'b' || n == 'f' || n == 'n' || n == 'r' || n == 't';
        if (n == 'u') {
          valid = i + 5 < text.size() && isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) &&
                  isHex(text[i + 5]);
        }
        if (valid) {
          out += c;
        } else {
          // An invalid escape gets its backslash doubled, so "\d" becomes "\\d" and parses as a
          // literal backslash followed by d. The following character is copied on the next pass.
          out += "\\\\";
          changed = true;
        }
        continue;
      }
    }
    out += c;
  }
  // changed lets the caller skip a second parse when nothing was altered.
  return {out, changed};
}

Status unmarshalLenient(std::string_view raw, const std::function<bool(const Json&)>& decode) {
  std::string_view text = trim_view(raw);
  if (text.empty()) return fail("empty input");
  if (tryDecode(text, decode)) return {};

  if (size_t fence = text.find("```"); fence != std::string_view::npos) {
    std::string_view rest = text.substr(fence + 3);
    // Drops the rest of the opening fence line, such as a "json" tag. Without a closing fence,
    // everything up to the end of the text is taken.
    if (size_t nl = rest.find('\n'); nl != std::string_view::npos) rest = rest.substr(nl + 1);
    if (size_t end = rest.find("```"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (tryDecode(trim_view(rest), decode)) return {};
  }

  // First '{' to last '}', so prose around an object is dropped; a top-level array or scalar can
  // only succeed in the first two attempts.
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view span = text.substr(open, close - open + 1);
    if (tryDecode(span, decode)) return {};
    auto [repaired, changed] = repairEscapes(span);
    if (changed && tryDecode(repaired, decode)) return {};
  }
  return fail("could not parse JSON");
}

}  // namespace quorrin::tools
