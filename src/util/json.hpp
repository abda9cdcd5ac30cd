// JSON helpers. Json keeps insertion order, so records serialise with the
// key order in which their to_json writes them. Parsing and dumping never
// throw: parse returns an error value, dump replaces invalid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace quorrin {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects parse_json accepts. Copying,
// dumping and comparing a value recurse once per level, on whatever thread
// holds it; this bound keeps every later recursion shallow.
inline constexpr int kMaxJsonDepth = 512;

// parse_json's error for a text nested deeper than kMaxJsonDepth.
extern const Error ErrJsonTooDeep;

// Parses a whole JSON text. Errors read "invalid JSON: <detail>"; a text
// nested deeper than kMaxJsonDepth fails with ErrJsonTooDeep ("invalid JSON:
// nested deeper than 512 levels") before any of it is built. An escaped
// UTF-16 surrogate without its partner ("\ud83d" alone) decodes as U+FFFD
// instead of failing the whole text, as a lone invalid byte would.
Result<Json> parse_json(std::string_view text);

// Compact dump (indent < 0) or pretty dump with `indent` spaces. Invalid
// UTF-8 in strings is replaced with U+FFFD; never throws.
std::string dump_json(const Json& j, int indent = -1);

// The JSON type of a value as error texts name it: "null", "boolean",
// "number", "string", "array", "object".
const char* json_type_name(const Json& j);

// The value as a 64-bit integer when it is one: an integer in range, or a
// floating-point number with an integral value in range (1e3 is 1000).
// Anything else, 1e300 and 2^64 included, gives nullopt.
std::optional<int64_t> json_int64(const Json& v);

// Typed member access that never throws: the value when the member exists
// and has the right type, else the fallback. json_int also takes a number
// with a fraction within range (cut towards zero); out of range is the
// fallback.
std::string json_string(const Json& obj, std::string_view key, std::string fallback = {});
int64_t json_int(const Json& obj, std::string_view key, int64_t fallback = 0);

// The lenient reader of a record's string member: a string is stored in
// `out`, an absent or null member (or a value that is no object) leaves
// `out` alone, and a member of another type gives false.
bool json_read_string(const Json& obj, std::string_view key, std::string& out);

}  // namespace quorrin
