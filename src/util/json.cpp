#include "util/json.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quorrin {

const Error ErrJsonTooDeep = Error::sentinel(fmt::format("invalid JSON: nested deeper than {} levels", kMaxJsonDepth));

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i] (the backslash),
// or -1.
int escapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One pass over the text before the parser sees it: the nesting depth, and
// the positions of lone surrogate escapes. Returns the deepest level; the
// escapes to replace go to `lone` (offsets of their backslash).
int scan(std::string_view text, std::vector<size_t>& lone) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        const int u = escapedUnit(text, i);
        if (u < 0) {
          ++i;  // a two-character escape (or a broken one the parser reports)
        } else if (isHigh(u) && isLow(escapedUnit(text, i + 6))) {
          i += 11;  // a proper pair
        } else {
          if (isHigh(u) || isLow(u)) lone.push_back(i);
          i += 5;
        }
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > kMaxJsonDepth) return deepest;  // no need to look further
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Result<Json> parseChecked(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded()) return j;
  // Re-run with exceptions only to obtain the reader's message.
  try {
    Json ignored = Json::parse(text.begin(), text.end());
    (void)ignored;
  } catch (const std::exception& e) {
    // The reader quotes the bytes it stopped at, which may be a piece of a
    // character or not text at all.
    return fail("invalid JSON: " + utf8::sanitize(e.what()));
  }
  return fail("invalid JSON");
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  std::vector<size_t> lone;
  if (scan(text, lone) > kMaxJsonDepth) return fail(ErrJsonTooDeep);
  if (lone.empty()) return parseChecked(text);
  // "\uFFFD" has the length of the escape it replaces.
  std::string fixed(text);
  for (size_t at : lone) fixed.replace(at, 6, "\\uFFFD");
  return parseChecked(fixed);
}

std::string dump_json(const Json& j, int indent) {
  try {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

const char* json_type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "nothing";
    default: return "number";
  }
}

std::optional<int64_t> json_int64(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::string json_string(const Json& obj, std::string_view key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

int64_t json_int(const Json& obj, std::string_view key, int64_t fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (it->is_number_float()) {
    // A count written with a fraction: cut towards zero when it fits.
    double d = std::trunc(it->get<double>());
    return json_int64(Json(d)).value_or(fallback);
  }
  return json_int64(*it).value_or(fallback);
}

bool json_read_string(const Json& obj, std::string_view key, std::string& out) {
  if (!obj.is_object()) return true;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace quorrin
