// Tool calls written into the reply text instead of the endpoint's native
// "tool_calls": the "TOOL:" line protocol, markup (DSML) invoke blocks and
// the dialects of open models (read by the reply scanner). Pure functions;
// the compiled patterns are shared and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace quorrin::agent {

// One call found in text. `input` is the argument JSON, not validated.
struct ParsedCall {
  std::string name;
  std::string input;
  // The call's own id when the dialect writes one (Mistral, Kimi).
  std::string id;
  // Arguments whose values were written as raw text (XML-like dialects):
  // `raw_args` holds them as strings, `raw_keys` names them, and `input`
  // types them by their look; with the tool's schema they are typed again
  // by the declared types.
  Json raw_args;
  std::vector<std::string> raw_keys;
  // False for "TOOL:" lines and the forms without markers: such a call
  // counts only when it names an offered tool. A marked call naming no
  // offered tool goes to the registry, which tells the model.
  bool marked = true;

  bool operator==(const ParsedCall& o) const { return name == o.name && input == o.input; }
};

// Every call of the reply in order, as the reply scanner reads it with no
// tool list (so no form without markers counts); "TOOL:" calls only when
// there is no call of another dialect.
std::vector<ParsedCall> parseToolCalls(std::string_view text);
std::vector<ParsedCall> parseDSMLCalls(std::string_view text);
std::vector<ParsedCall> parseTextCalls(std::string_view text);

// The text the user sees: without call blocks, "TOOL:" lines (with their
// JSON continuation lines), reasoning and control tokens; trimmed.
std::string stripToolCall(std::string_view text);

// True when the text holds a complete wrapper block or invoke block.
bool looksLikeRawCall(std::string_view text);

// Removes every complete wrapper block, then every complete invoke block.
std::string removeCallBlocks(std::string_view text);

// Net bracket depth of JSON-ish text: "{" and "[" outside strings add one,
// "}" and "]" subtract one; may be negative.
int bracketDepth(std::string_view text);

// bracketDepth fed piece by piece: after feeding pieces, `depth` is the
// bracket depth of their concatenation. Lets a call's arguments grow line by
// line without counting the lines before again.
struct BracketScanner {
  int depth = 0;
  bool in_string = false;
  bool escape = false;
  void feed(std::string_view text);
  // Feeds bytes until the depth comes back to 0 or below after having been
  // above it; gives how many were taken.
  size_t feedToClose(std::string_view text);

 private:
  // True when a closing bracket brought the depth to 0 or below.
  bool step(char c);
};

// The argument part of a "TOOL:" line: after the name, trimmed ("" when the
// line has no space after the name).
std::string directiveArgs(std::string_view line);

}  // namespace quorrin::agent
