/*
 * Finds tool calls written into reply text and strips call markup from it. parseTextCalls reads
 * the "TOOL:" line protocol, using BracketScanner to append following lines until the argument
 * JSON's brackets balance. parseDSMLCalls and parseToolCalls pass the work to the dialect reader
 * and the reply scanner. removeCallBlocks and looksLikeRawCall apply the shared compiled wrapper
 * and invoke patterns, checking cheaply for '<' first. Apart from the scanner's own counters,
 * nothing keeps state between calls.
 */
#include "agent/text_calls.hpp"

#include <re2/re2.h>

#include "agent/dialects.hpp"
#include "agent/patterns.hpp"
#include "agent/reply_scanner.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Call names never contain quotes or opening brackets; prose that mentions
// the protocol usually does ("TOOL: (name)", "TOOL:`read`").
bool nameLooksLikeProse(std::string_view name) {
  static constexpr std::string_view kBad[] = {"\"", "'", "`", "\xEF\xBC\x88" /* （ */, "(",
                                              "\xE3\x80\x90" /* 【 */};
  // One match of any listed mark is enough to reject the name.
  for (auto b : kBad) {
    if (name.find(b) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool BracketScanner::step(char c) {
  // The character after a backslash inside a string is skipped, so \" does not end the string.
  if (escape) {
    escape = false;
  } else if (in_string) {
    if (c == '\\') escape = true;
    else if (c == '"') in_string = false;
  } else if (c == '"') {
    in_string = true;
  } else if (c == '{' || c == '[') {
    ++depth;
  } else if (c == '}' || c == ']') {
    // Returns true as soon as a closing bracket leaves the depth at 0 or less. For "{}" that
    // happens on the '}', so feedToClose returns 2.
    return --depth <= 0;
  }
  return false;
}

void BracketScanner::feed(std::string_view text) {
  for (char c : text) step(c);
}

size_t BracketScanner::feedToClose(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (step(text[i])) return i + 1;
  }
  // No closing point found: everything was taken.
  return text.size();
}

int bracketDepth(std::string_view text) {
  BracketScanner s;
  s.feed(text);
  return s.depth;
}

namespace {

// A call's JSON may run on over the following lines: appends them to `args`
// until its brackets balance and gives the index of the last line taken.
// The depth is carried from line to line, so each line is read once.
size_t takeContinuation(const std::vector<std::string_view>& lines, size_t i, std::string& args) {
  BracketScanner depth;
  depth.feed(args);
  // Stops once brackets balance or the lines run out, so an unbalanced call takes the rest of the
  // reply.
  while (depth.depth > 0 && i + 1 < lines.size()) {
    ++i;
    // Feeds the newline that joined the lines, so the string state stays the same as for the
    // joined text.
    depth.feed("\n");
    depth.feed(lines[i]);
    args += '\n';
    args.append(lines[i]);
  }
  return i;
}

}  // namespace

std::string directiveArgs(std::string_view line) {
  std::string_view rest = trim_view(line);
  // "TOOL:" is optional; a bare "read {...}" line gives its arguments the same way.
  if (rest.starts_with("TOOL:")) rest.remove_prefix(5);
  rest = trim_view(rest);
  size_t sp = rest.find(' ');
  // "TOOL: list" has no space after the name, so the result is "".
  if (sp == std::string_view::npos) return std::string();
  return trim(rest.substr(sp + 1));
}

std::vector<ParsedCall> parseDSMLCalls(std::string_view text) {
  std::vector<ParsedCall> calls;
  dialect::invokeBlocks(text, calls);
  return calls;
}

std::vector<ParsedCall> parseTextCalls(std::string_view text) {
  std::vector<ParsedCall> calls;
  std::vector<std::string_view> lines = split_lines_view(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim_view(lines[i]);
    if (!line.starts_with("TOOL:")) continue;
    std::string_view rest = trim_view(line.substr(5));
    if (rest.empty()) continue;
    std::string_view name = rest;
    std::string args;
    size_t sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      // The name runs to the first space. "TOOL: read {\"p\":1}" gives the name "read" and the
      // arguments {"p":1}.
      name = trim_view(rest.substr(0, sp));
      args = trim(rest.substr(sp + 1));
    }
    if (name.empty() || nameLooksLikeProse(name)) continue;
    if (bracketDepth(args) > 0) {
      // Moving `i` forward makes the outer loop skip the lines taken as continuation.
      i = takeContinuation(lines, i, args);
      args = trim(args);
    }
    calls.push_back(ParsedCall{std::string(name), std::move(args)});
  }
  return calls;
}

std::vector<ParsedCall> parseToolCalls(std::string_view text) { return scanReply(text).calls; }

std::string removeCallBlocks(std::string_view text) {
  std::string out(text);
  // Cheap pre-check: both patterns need a '<'.
  if (out.find('<') == std::string::npos) return out;
  // Wrapper blocks go first, so the second pass only finds invoke blocks outside any wrapper.
  RE2::GlobalReplace(&out, patterns().wrapper, "");
  RE2::GlobalReplace(&out, patterns().invoke, "");
  return out;
}

std::string stripToolCall(std::string_view text) { return trim(scanReply(text).visible); }

bool looksLikeRawCall(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return false;
  re2::StringPiece in(text.data(), text.size());
  return RE2::PartialMatch(in, patterns().wrapper) || RE2::PartialMatch(in, patterns().invoke);
}

}  // namespace quorrin::agent
