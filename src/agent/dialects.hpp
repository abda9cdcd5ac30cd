// The bodies of the tool-call dialects open models write into their reply
// text: given the text between a dialect's markers, the calls it holds.
// Finding the markers is the reply scanner's job (reply_scanner.hpp); each
// function here reads one closed (or, at the end of a reply, unclosed) body
// and reports false when the body is not that dialect's call after all.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/text_calls.hpp"
#include "util/json.hpp"

namespace quorrin::agent::dialect {

// One past the end of the JSON object or array that starts at `from`
// (white space skipped), or npos when it does not close within `text`.
size_t jsonValueEnd(std::string_view text, size_t from);

// The text parsed as JSON; with `repair`, an unfinished tail (an open
// string, open brackets, a dangling comma or colon) is completed first.
std::optional<Json> parseLenient(std::string_view text, bool repair);

// Calls written as JSON: an object {"name", "arguments" | "parameters"}
// (the arguments an object or a string holding one), an array of them, or
// several such values separated by ";", "," or white space. False when any
// part is not a call.
bool jsonCalls(std::string_view text, bool repair, std::vector<ParsedCall>& out);

// <function=N><parameter=K>V</parameter>...</function>, repeated; a body of
// JSON instead of parameters is the arguments object. `unclosed` accepts a
// final function or parameter cut off by the end of the reply.
bool functionBlocks(std::string_view body, bool unclosed, std::vector<ParsedCall>& out);

// N<arg_key>K</arg_key><arg_value>V</arg_value>..., or N and a JSON object.
bool keyValueCall(std::string_view body, std::vector<ParsedCall>& out);

// Every <...invoke name="N"> block with its <...parameter name="K"> values.
// `strict`: false (nothing taken) unless the body holds nothing but such
// blocks, and the blocks nothing but parameters, besides white space.
bool invokeBlocks(std::string_view body, std::vector<ParsedCall>& out, bool strict = false);

// One <...WORD name="N"...>BODY</...WORD> element (WORD: invoke,
// parameter), found exactly as the markup patterns of patterns.hpp find
// it, and in time linear in the text over all the calls on one finder.
struct NamedElement {
  size_t begin = 0, end = 0;  // the whole element
  std::string_view name;      // as written between the quotes
  std::string_view body;
};

class ElementFinder {
 public:
  ElementFinder(std::string_view text, std::string_view word);
  // The first element that starts at or after `from`.
  std::optional<NamedElement> next(size_t from);

 private:
  // The answer of the last search for "the first X at or after": any start
  // between that search's start and its answer has the same answer.
  struct Memo {
    bool valid = false;
    size_t from = 0, at = 0;
    size_t find(std::string_view text, size_t from, const std::function<size_t(size_t)>& search);
  };
  size_t firstOf(Memo& memo, size_t from, std::string_view set);
  size_t closing(size_t from, size_t& end);
  size_t openingRest(size_t p, std::string_view& name);

  std::string_view text_, word_;
  Memo quote_, gt_, close_;
  size_t close_end_ = 0;
};

// <｜tool▁call▁begin｜>[function<｜tool▁sep｜>]N ... <｜tool▁call▁end｜>, repeated.
bool deepseekCalls(std::string_view body, std::vector<ParsedCall>& out);

// <|tool_call_begin|>functions.N:0<|tool_call_argument_begin|>{...}<|tool_call_end|>, repeated.
bool kimiCalls(std::string_view body, std::vector<ParsedCall>& out);

// [N(k="v", n=1), M()] (the brackets optional).
bool pythonicCalls(std::string_view body, std::vector<ParsedCall>& out);

// call:N{k:<|"|>text<|"|>,n:1}, repeated.
bool gemmaCalls(std::string_view body, std::vector<ParsedCall>& out);

// N[ARGS]{...} or N[CALL_ID]id[ARGS]{...}: the part after "[TOOL_CALLS]"
// when it is not a JSON list.
bool mistralCall(std::string_view body, bool repair, std::vector<ParsedCall>& out);

// A call name as dialects write them: letters, digits and "_-.:/" only.
bool plausibleName(std::string_view name);

// The raw-text arguments of a call typed by its tool's JSON schema:
// integer, number and boolean values are converted when they read as one,
// object and array values are parsed, strings stay text, and a value whose
// property declares no type is read as JSON when it parses. Gives the
// argument JSON text.
std::string typedArguments(const ParsedCall& call, const Json& schema);

}  // namespace quorrin::agent::dialect
