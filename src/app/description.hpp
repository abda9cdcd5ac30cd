// The machine-readable description of the page contract: every operation
// with its parameters and result, every record those reach (and the stream
// chunk's), and the chunk kinds. The page generates its wire types from it;
// a test keeps the committed copy equal to what this writes.
//
// Type grammar: string | integer | number | boolean | json | void |
// <Record> | <T>[] | map<string,<T>>; void only as a result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

// FieldDescription and RecordDescription come from util/record.hpp, which
// derives them from a record's field list.
using quorrin::FieldDescription;
using quorrin::RecordDescription;

// Every described record, sorted by name.
const std::vector<RecordDescription>& RecordDescriptions();
const RecordDescription* FindRecord(const std::string& name);

// The record every "agent:stream" value is.
inline constexpr const char* kStreamChunkRecord = "StreamChunk";

// The record a type refers to ("Step[]" and "map<string,Step>" refer to
// Step); none for the scalar types.
std::optional<std::string> RecordOf(const std::string& type);

// The value of `type` with nothing set: "", 0, false, null, [], {}, and
// for a record every field that is not optional with its own zero value.
Json ZeroValue(const std::string& type);

// What is wrong with the table and the records: a type outside the
// grammar, a record referred to but not described, a described record that
// nothing reaches. Empty when the description is sound.
std::vector<std::string> DescriptionProblems();

// The description: {"operations", "records", "chunkKinds"}, operations and
// records sorted by name, records limited to those reachable from the
// operations and the stream chunk.
Json DescribeOperations();

}  // namespace quorrin::app
