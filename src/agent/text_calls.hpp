// Tool calls written into the reply text instead of the endpoint's native
// "tool_calls": the "TOOL:" line protocol and markup (DSML) invoke blocks.
// Pure functions; the compiled patterns are shared and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorrin::agent {

// One call found in text. `input` is the argument JSON, not validated.
struct ParsedCall {
  std::string name;
  std::string input;

  bool operator==(const ParsedCall&) const = default;
};

// The markup calls when there is at least one, otherwise the "TOOL:" calls.
std::vector<ParsedCall> parseToolCalls(std::string_view text);
std::vector<ParsedCall> parseDSMLCalls(std::string_view text);
std::vector<ParsedCall> parseTextCalls(std::string_view text);

// The text without call blocks and "TOOL:" lines (with their JSON
// continuation lines), trimmed.
std::string stripToolCall(std::string_view text);

// True when the text holds a complete wrapper block or invoke block.
bool looksLikeRawCall(std::string_view text);

// Removes every complete wrapper block, then every complete invoke block.
std::string removeCallBlocks(std::string_view text);

// Net bracket depth of JSON-ish text: "{" and "[" outside strings add one,
// "}" and "]" subtract one; may be negative.
int bracketDepth(std::string_view text);

// The argument part of a "TOOL:" line: after the name, trimmed ("" when the
// line has no space after the name).
std::string directiveArgs(std::string_view line);

}  // namespace quorrin::agent
