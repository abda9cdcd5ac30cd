/*
 * Tests the parsers that pull tool calls out of plain model text. Two forms are covered:
 * "TOOL:name {json}" lines, whose JSON may continue over several lines until its brackets balance;
 * and invoke/parameter markup, with plain or DSML-barred tags, whose parameters become one JSON
 * object. parseToolCalls combines both and prefers markup when both appear. stripToolCall removes
 * call text while keeping prose, looksLikeRawCall detects a complete markup block, and
 * bracketDepth counts open brackets while skipping those inside strings.
 */
#include <gtest/gtest.h>

#include "agent/text_calls.hpp"

namespace quorrin::agent {
namespace {

// Only the part after the name is taken as input, and a multi-line object keeps its original
// whitespace and newlines.
TEST(TextCalls, ToolLineOnOneLineAndOverSeveral) {
  auto one = parseToolCalls(R"(TOOL:read {"file_path":"a.go"})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (ParsedCall{"read", R"({"file_path":"a.go"})"}));

  std::string spread = "TOOL:read {\n  \"file_path\": \"a.go\",\n  \"limit\": 20\n}";
  auto multi = parseToolCalls(spread);
  ASSERT_EQ(multi.size(), 1u);
  EXPECT_EQ(multi[0].name, "read");
  EXPECT_EQ(multi[0].input, "{\n  \"file_path\": \"a.go\",\n  \"limit\": 20\n}");
}

// Leading spaces before TOOL: are allowed, while a name containing a bracket or quote is treated
// as prose. A name with no arguments gives empty input. A brace inside a JSON string does not
// close the object, so the grep call continues onto the next line.
TEST(TextCalls, ToolLinesAmongProse) {
  std::string text =
      "Let me look.\n"
      "  TOOL:ls {\"path\":\".\"}\n"
      "TOOL: (read) is what I would use\n"       // prose: bracket in the name
      "TOOL:\"grep\" {}\n"                        // prose: quote in the name
      "TOOL:【edit】 {}\n"                        // prose: lenticular bracket
      "TOOL:system_info\n"                        // no arguments
      "TOOL:grep {\"pattern\":\"a}b\",\n"         // brace inside a string does not close
      "\"include\":\"*.go\"}\n"
      "TOOL:\n"                                   // nothing after the marker
      "done";
  auto calls = parseTextCalls(text);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (ParsedCall{"ls", R"({"path":"."})"}));
  EXPECT_EQ(calls[1], (ParsedCall{"system_info", ""}));
  EXPECT_EQ(calls[2], (ParsedCall{"grep", "{\"pattern\":\"a}b\",\n\"include\":\"*.go\"}"}));
}

TEST(TextCalls, AbsorbedContinuationLinesAreNotCandidates) {
  // The second TOOL: line sits inside the first call's unbalanced JSON.
  auto calls = parseTextCalls("TOOL:write {\"content\":\n\"x\",\nTOOL:read {}\n}");
  // Lines swallowed as continuation of an unfinished object are not scanned again for calls, so
  // only write is found.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "write");
}

// When the brackets never close, the input takes the rest of the text, newlines included.
TEST(TextCalls, UnbalancedJsonRunsToTheEnd) {
  auto calls = parseTextCalls("TOOL:read {\"a\":[1,2\nmore");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, "{\"a\":[1,2\nmore");
}

TEST(DSMLCalls, ParametersSortedTypedAndLastWins) {
  std::string text =
      "<function_calls>\n"
      "<invoke name=\"read\">\n"
      "<parameter name=\"limit\">20</parameter>\n"
      "<parameter name=\"file_path\">\n/tmp/a b.txt\n</parameter>\n"
      "<parameter name=\"flags\">{\"x\": [1, true, null]}</parameter>\n"
      "<parameter name=\"quoted\">\"q\"</parameter>\n"
      "<parameter name=\"broken\">{not json</parameter>\n"
      "<parameter name=\"empty\">   </parameter>\n"
      "<parameter name=\"limit\">30</parameter>\n"
      "<parameter name=\"  \">ignored</parameter>\n"
      "</invoke>\n"
      "</function_calls>";
  auto calls = parseDSMLCalls(text);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "read");
  // Parameters come out sorted by name, and a later duplicate replaces an earlier one (limit ends
  // as 30). Values that parse as JSON keep their type, and a quoted value becomes its string.
  // Unparseable or blank values become trimmed strings, and a blank parameter name is dropped.
  EXPECT_EQ(calls[0].input,
            R"({"broken":"{not json","empty":"","file_path":"/tmp/a b.txt","flags":{"x":[1,true,null]},"limit":30,"quoted":"q"})");
}

TEST(DSMLCalls, FullWidthBarsSeveralCallsAndEmptyBody) {
  std::string text =
      "Reading now.\n"
      "<｜DSML｜function_calls>\n"
      "<｜DSML｜invoke name=\"read\">\n"
      "<｜DSML｜parameter name=\"file_path\" string=\"true\">main.go</｜DSML｜parameter>\n"
      "</｜DSML｜invoke>\n"
      "<｜DSML｜invoke name='system_info'></｜DSML｜invoke>\n"
      "<｜DSML｜invoke name=\" \"></｜DSML｜invoke>\n"
      "</｜DSML｜function_calls>";
  auto calls = parseToolCalls(text);
  ASSERT_EQ(calls.size(), 2u);
  // An invoke with no parameters gets "{}", unlike a bare TOOL: line, which gives empty input. An
  // invoke with a blank name is dropped.
  EXPECT_EQ(calls[0], (ParsedCall{"read", R"({"file_path":"main.go"})"}));
  EXPECT_EQ(calls[1], (ParsedCall{"system_info", "{}"}));
  EXPECT_TRUE(looksLikeRawCall(text));
  // Stripping leaves only the prose before the block, trimmed.
  EXPECT_EQ(stripToolCall(text), "Reading now.");
}

// When both forms appear, only the markup call is returned and the TOOL: line is ignored.
TEST(TextCalls, MarkupWinsOverToolLines) {
  std::string text =
      "TOOL:ls {}\n"
      "<invoke name=\"read\"><parameter name=\"file_path\">x</parameter></invoke>";
  auto calls = parseToolCalls(text);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "read");
}

TEST(StripToolCall, RemovesBlocksAndCallLinesKeepsProse) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "  Hello\nworld  ", "Hello\nworld"},
      {"tool line", "Before\nTOOL:read {\"a\":1}\nAfter", "Before\nAfter"},
      {"continuation", "Before\n  TOOL:write {\n\"content\": \"}\"\n}\nAfter", "Before\nAfter"},
      {"tool line with prose name still goes", "A\nTOOL: (x)\nB", "A\nB"},
      {"wrapper", "A <tool_call>{\"name\":\"x\"}</tool_call> B", "A  B"},
      {"bare invoke", "A\n<invoke name=\"x\"></invoke>\nB", "A\n\nB"},
      {"only a call", "TOOL:ls {}", ""},
  };
  // A removed TOOL: line takes its own newline with it, even when its name would not parse. Inline
  // wrappers and bare invoke blocks are cut out in place, leaving the spaces or newlines around
  // them. The result is trimmed at both ends.
  for (const auto& c : cases) EXPECT_EQ(stripToolCall(c.in), c.want) << c.name;
}

// True only when a complete opening and closing tag pair is present. Unclosed tags, angle brackets
// in prose, and TOOL: lines give false.
TEST(LooksLikeRawCall, NeedsACompleteBlock) {
  EXPECT_TRUE(looksLikeRawCall("x <tool_calls>...</tool_calls> y"));
  EXPECT_TRUE(looksLikeRawCall("<invoke name=\"a\">b</invoke>"));
  EXPECT_FALSE(looksLikeRawCall("<tool_calls><invoke name=\"a\">"));
  EXPECT_FALSE(looksLikeRawCall("a < b and c > d"));
  EXPECT_FALSE(looksLikeRawCall("TOOL:read {}"));
}

TEST(BracketDepth, StringsAndEscapes) {
  // Each { or [ adds one and each } or ] subtracts one, giving 3 open brackets here.
  EXPECT_EQ(bracketDepth("{\"a\":[1,{"), 3);
  // Brackets inside a string, including after an escaped quote, are skipped, so the balanced outer
  // braces give 0.
  EXPECT_EQ(bracketDepth(R"({"a":"}]\"}"})"), 0);
  // The count goes negative instead of stopping at zero.
  EXPECT_EQ(bracketDepth("}}"), -2);
  EXPECT_EQ(bracketDepth(R"("\\" {)"), 1);  // escaped backslash ends before the quote
}

}  // namespace
}  // namespace quorrin::agent
