#include "agent/text_calls.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "agent/patterns.hpp"
#include "util/strings.hpp"

namespace quorrin::agent {

namespace {

// Call names never contain quotes or opening brackets; prose that mentions
// the protocol usually does ("TOOL: (name)", "TOOL:`read`").
bool nameLooksLikeProse(std::string_view name) {
  static constexpr std::string_view kBad[] = {"\"", "'", "`", "\xEF\xBC\x88" /* （ */, "(",
                                              "\xE3\x80\x90" /* 【 */};
  for (auto b : kBad) {
    if (name.find(b) != std::string_view::npos) return true;
  }
  return false;
}

// The parameter value as stored in the argument object: JSON when it parses,
// else the text itself.
nlohmann::json paramValue(std::string_view raw) {
  std::string v = trim(raw);
  size_t b = v.find_first_not_of("\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = v.find_last_not_of("\r\n");
  v = v.substr(b, e - b + 1);
  if (v.empty()) return std::string();
  nlohmann::json parsed = nlohmann::json::parse(v, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return v;
  return parsed;
}

}  // namespace

int bracketDepth(std::string_view text) {
  bool in_string = false;
  bool escape = false;
  int depth = 0;
  for (char c : text) {
    if (escape) {
      escape = false;
      continue;
    }
    if (in_string && c == '\\') {
      escape = true;
      continue;
    }
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (in_string) continue;
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
  }
  return depth;
}

namespace {

// A call's JSON may run on over the following lines: appends them to `args`
// until its brackets balance and gives the index of the last line taken.
size_t takeContinuation(const std::vector<std::string_view>& lines, size_t i, std::string& args) {
  for (int depth = bracketDepth(args); depth > 0 && i + 1 < lines.size(); depth = bracketDepth(args)) {
    ++i;
    args += '\n';
    args.append(lines[i]);
  }
  return i;
}

}  // namespace

std::string directiveArgs(std::string_view line) {
  std::string_view rest = trim_view(line);
  if (rest.starts_with("TOOL:")) rest.remove_prefix(5);
  rest = trim_view(rest);
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return std::string();
  return trim(rest.substr(sp + 1));
}

std::vector<ParsedCall> parseDSMLCalls(std::string_view text) {
  std::vector<ParsedCall> calls;
  const RE2& invoke = patterns().invoke;
  const RE2& param = patterns().parameter;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  size_t pos = 0;
  while (pos <= text.size() &&
         invoke.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    pos = end > pos ? end : pos + 1;
    std::string name = trim(std::string_view(groups[1].data(), groups[1].size()));
    if (name.empty()) continue;

    nlohmann::json args = nlohmann::json::object();  // sorted keys
    std::string_view body(groups[2].data(), groups[2].size());
    re2::StringPiece body_in(body.data(), body.size());
    re2::StringPiece pg[3];
    size_t bpos = 0;
    while (bpos <= body.size() && param.Match(body_in, bpos, body.size(), RE2::UNANCHORED, pg, 3)) {
      size_t bend = static_cast<size_t>(pg[0].data() - body.data()) + pg[0].size();
      bpos = bend > bpos ? bend : bpos + 1;
      std::string key = trim(std::string_view(pg[1].data(), pg[1].size()));
      if (key.empty()) continue;
      args[key] = paramValue(std::string_view(pg[2].data(), pg[2].size()));
    }
    std::string input_text =
        args.empty() ? "{}" : args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    calls.push_back(ParsedCall{std::move(name), std::move(input_text)});
  }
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
      name = trim_view(rest.substr(0, sp));
      args = trim(rest.substr(sp + 1));
    }
    if (name.empty() || nameLooksLikeProse(name)) continue;
    if (bracketDepth(args) > 0) {
      i = takeContinuation(lines, i, args);
      args = trim(args);
    }
    calls.push_back(ParsedCall{std::string(name), std::move(args)});
  }
  return calls;
}

std::vector<ParsedCall> parseToolCalls(std::string_view text) {
  std::vector<ParsedCall> calls = parseDSMLCalls(text);
  if (!calls.empty()) return calls;
  return parseTextCalls(text);
}

std::string removeCallBlocks(std::string_view text) {
  std::string out(text);
  // Cheap pre-check: both patterns need a '<'.
  if (out.find('<') == std::string::npos) return out;
  RE2::GlobalReplace(&out, patterns().wrapper, "");
  RE2::GlobalReplace(&out, patterns().invoke, "");
  return out;
}

std::string stripToolCall(std::string_view text) {
  std::string cleaned = removeCallBlocks(text);
  std::vector<std::string_view> lines = split_lines_view(cleaned);
  std::string out;
  out.reserve(cleaned.size());
  bool first = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim_view(lines[i]).starts_with("TOOL:")) {
      std::string args = directiveArgs(lines[i]);
      i = takeContinuation(lines, i, args);
      continue;
    }
    if (!first) out += '\n';
    out.append(lines[i]);
    first = false;
  }
  return trim(out);
}

bool looksLikeRawCall(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return false;
  re2::StringPiece in(text.data(), text.size());
  return RE2::PartialMatch(in, patterns().wrapper) || RE2::PartialMatch(in, patterns().invoke);
}

}  // namespace quorrin::agent
