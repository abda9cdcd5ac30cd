// The turn report on its own: what a step line says, how it fits a
// terminal, and that standard output only ever gets the model's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/report.hpp"

namespace quorrin::cli {
namespace {

using ::testing::HasSubstr;

TEST(Report, StepSummaryNamesTheTelltaleArgument) {
  struct Case {
    const char* tool;
    const char* input;
    const char* want;
  } cases[] = {
      {"read", R"({"file_path":"a.txt","offset":3})", "a.txt"},
      {"ls", R"({"path":"src"})", "src"},
      {"shell", R"({"command":"make test\nmake install"})", "make test …"},
      {"grep", R"({"pattern":"TODO","path":"src"})", "TODO in src"},
      {"glob", R"({"pattern":"**/*.cpp"})", "**/*.cpp"},
      {"web_fetch", R"({"url":"https://example.org/x"})", "https://example.org/x"},
      {"apply_patch", "{\"patch\":\"--- a/x.c\\n+++ b/x.c\\n@@ -1 +1 @@\\n-a\\n+b\\n--- a/y.c\\n+++ b/y.c\\n\"}",
       "x.c, y.c"},
      {"todo_write", R"({"todos":[{"content":"a"},{"content":"b"}]})", "2 items"},
      {"system_info", "{}", ""},
      {"odd", R"({"n":1,"label":"  spaced   out  "})", "spaced out"},
      {"broken", "TOOL text {not json", "TOOL text {not json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepSummary(c.input), c.want) << c.tool;
  }
  // A long argument is cut, on a character boundary.
  std::string long_cmd = R"({"command":")" + std::string(200, 'x') + "\"}";
  std::string s = StepSummary(long_cmd);
  // 200 'x' characters are cut to 72 columns in all, the closing "…" included.
  EXPECT_EQ(DisplayWidth(s), 72);
  EXPECT_TRUE(s.ends_with("…"));
}

// Below a second the value stays in milliseconds; 1234 ms shows one decimal as "1.2 s"; 125000 ms
// is 2 minutes and 5 seconds, with the seconds zero-padded. Each of the four wide characters
// counts two columns, giving 8, and a combining mark counts none.
TEST(Report, DurationsAndWidths) {
  EXPECT_EQ(FormatDuration(0), "0 ms");
  EXPECT_EQ(FormatDuration(999), "999 ms");
  EXPECT_EQ(FormatDuration(1234), "1.2 s");
  EXPECT_EQ(FormatDuration(125'000), "2m 05s");
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("读取文件"), 8);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1);  // e + combining acute
}

// Console and ChooseReport are filled by position here. A true third flag keeps the live report
// but drops colour, a true first flag gives no report at all, and the piped console gets a report
// only when the second flag is set. A console reporting 0 columns falls back to 80.
TEST(Report, ChoosingTheReport) {
  Console tty{true, true, true, 120};
  Console piped{};
  Console err_only{false, false, true, 0};
  auto live = ChooseReport(tty, false, false, false);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->live && live->color && live->stream_answer);
  EXPECT_EQ(live->columns, 120);
  EXPECT_FALSE(ChooseReport(tty, false, false, true)->color);
  EXPECT_FALSE(ChooseReport(tty, true, false, false));
  EXPECT_FALSE(ChooseReport(piped, false, false, false));
  auto log = ChooseReport(piped, false, true, false);
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->live || log->color || log->stream_answer);
  auto err = ChooseReport(err_only, false, false, false);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->stream_answer);
  EXPECT_EQ(err->columns, 80);
}

// Builds a finished step; an empty err stands for a step that succeeded.
llm::Step step(const char* tool, const char* input, int64_t ms, const char* err = "") {
  llm::Step s;
  s.Tool = tool;
  s.Input = input;
  s.DurationMs = ms;
  s.Err = err;
  return s;
}

// With a non-live style the observer leaves out the text and reasoning callbacks, so nothing
// reaches standard output. The last approval never gets its step, and Finish(true) reports it as
// stopped. A failure shows only the first line of its error, then "…".
TEST(Report, ALogGetsOneLinePerStepAndNoEscapes) {
  std::ostringstream out, err;
  TurnReport report(out, err, ReportStyle{false, false, 80, false});
  llm::Observer o = report.Observer();
  EXPECT_FALSE(o.OnDelta);
  EXPECT_FALSE(o.OnReasoning);
  ASSERT_TRUE(o.OnApproval({"read", R"({"file_path":"a.txt"})"}));
  o.OnStep(step("read", R"({"file_path":"a.txt"})", 2));
  o.OnApproval({"shell", R"({"command":"false"})"});
  o.OnStep(step("shell", R"({"command":"false"})", 1500, "exit status 1\nmore detail"));
  // Fields by position: 3 shortened results, 120000 tokens before, 80000 after, which the report
  // prints with thousands separators.
  o.OnCompress(llm::CompressionStats{3, 120000, 80000, true});
  o.OnApproval({"shell", R"({"command":"sleep 9"})"});
  report.Finish(true);
  EXPECT_EQ(out.str(), "");
  std::string log = err.str();
  EXPECT_THAT(log, HasSubstr("read a.txt · 2 ms\n"));
  EXPECT_THAT(log, HasSubstr("shell false · 1.5 s · failed: exit status 1 …\n"));
  EXPECT_THAT(log, HasSubstr("context compressed: 120,000 → 80,000 tokens, 3 tool results shortened\n"));
  // (std::regex: googletest's own on Windows knows no brackets)
  EXPECT_TRUE(std::regex_search(log, std::regex("shell sleep 9 · [0-9]+ ms · stopped\n$"))) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// Thirty columns wide, so no line may be wider than 29 columns.
TEST(Report, OnATerminalLinesFitAndStandardOutputGetsOnlyText) {
  std::ostringstream out, err;
  TurnReport report(out, err, ReportStyle{true, false, 30, true});
  llm::Observer o = report.Observer();
  o.OnReasoning("我要先读文件，然后\n\n运行   一个命令来数行数。");
  std::string reasoning = err.str();
  EXPECT_TRUE(reasoning.starts_with("\r\x1b[Kthinking: …")) << reasoning;
  // substr(4) skips the four bytes "\r", ESC, "[" and "K" that clear the line.
  EXPECT_LE(DisplayWidth(reasoning.substr(4)), 29);
  // The reasoning keeps its tail and is cut at the front, with blank lines and runs of spaces
  // folded away.
  EXPECT_TRUE(reasoning.ends_with("个命令来数行数。")) << reasoning;

  o.OnDelta("Let me look");  // the text of a round that turns out to call a tool
  // This notice of a tool call must not reach standard output, as the check on out.str() below
  // shows.
  o.OnDelta("\n\n> 已调用工具 `read`\n\n");
  o.OnApproval({"read", R"({"file_path":"a/very/long/path/to/some/file.txt"})"});
  o.OnStep(step("read", R"({"file_path":"a/very/long/path/to/some/file.txt"})", 12));
  o.OnDelta("Done.");
  report.Finish(false);
  EXPECT_EQ(out.str(), "Let me lookDone.");
  std::string e = err.str().substr(reasoning.size());
  // The reasoning line is cleared, the open line of text ended on standard
  // error, the running line rewritten with its outcome, never wider than
  // the terminal.
  EXPECT_TRUE(e.starts_with("\r\x1b[K\n")) << e;
  // The last line clear marks where the running step line was rewritten with its outcome.
  size_t last = e.rfind("\r\x1b[K");
  ASSERT_NE(last, std::string::npos);
  std::string line = e.substr(last + 4);
  EXPECT_TRUE(line.starts_with("read a/very/")) << line;
  EXPECT_TRUE(line.ends_with("… · 12 ms\n")) << line;
  // The trailing newline is dropped before measuring.
  EXPECT_LE(DisplayWidth(line.substr(0, line.size() - 1)), 29);
}

}  // namespace
}  // namespace quorrin::cli
