// JSON helpers. Json keeps insertion order, so records serialise with the
// key order in which their to_json writes them. Parsing and dumping never
// throw: parse returns an error value, dump replaces invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace quorrin {

using Json = nlohmann::ordered_json;

// Parses a whole JSON text. Errors read "invalid JSON: <detail>".
Result<Json> parse_json(std::string_view text);

// Compact dump (indent < 0) or pretty dump with `indent` spaces. Invalid
// UTF-8 in strings is replaced with U+FFFD; never throws.
std::string dump_json(const Json& j, int indent = -1);

// The JSON type of a value as error texts name it: "null", "boolean",
// "number", "string", "array", "object".
const char* json_type_name(const Json& j);

// Typed member access that never throws: the value when the member exists
// and has the right type, else the fallback.
std::string json_string(const Json& obj, std::string_view key, std::string fallback = {});
int64_t json_int(const Json& obj, std::string_view key, int64_t fallback = 0);

// The lenient reader of a record's string member: a string is stored in
// `out`, an absent or null member (or a value that is no object) leaves
// `out` alone, and a member of another type gives false.
bool json_read_string(const Json& obj, std::string_view key, std::string& out);

}  // namespace quorrin
