/*
 * Tests the read tool's output and failures, plus hashBytes and renderRead directly. Output is a
 * header with the path and type, numbered "N: text" lines, a blank line, then an end-of-file note
 * or a paging hint naming the next offset. Pages hold at most 2000 lines, lines are cut at 2000
 * bytes, and output is capped at a whole line within 51200 bytes. A failure yields an error and no
 * output, and a refused page still counts as a read for later edits.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/platform_only.hpp"
#include "tools/files/read.hpp"

namespace quorrin::tools::files::testing {
namespace {

using ReadTest = FilesTest;

std::string header(const std::string& path) { return "<path>" + path + "</path>\n<type>file</type>\n<content>\n"; }

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_F(ReadTest, ShowsNumberedLines) {
  put("two.txt", "a\nb\n");
  auto r = read("two.txt");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(r.output, header(at("two.txt")) + "1: a\n2: b\n\n(End of file - total 2 lines)\n</content>");

  put("empty.txt", "");
  // An empty file shows no lines, and offset 5 is not rejected, unlike offset 10 on a three-line
  // file below.
  r = run(read_tool, Json{{"file_path", at("empty.txt")}, {"offset", 5}});
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(r.output, header(at("empty.txt")) + "\n(End of file - total 0 lines)\n</content>");

  // CR LF ends are shown without the CR; a lone CR stays inside its line.
  put("crlf.txt", "x\r\ny\rz\r\n");
  r = read("crlf.txt");
  EXPECT_EQ(r.output, header(at("crlf.txt")) + "1: x\n2: y\rz\n\n(End of file - total 2 lines)\n</content>");

  // No final line break: the last line is still a line.
  put("nofinal.txt", "a\n\nb");
  r = run(read_tool, Json{{"file_path", "nofinal.txt"}, {"offset", 2}, {"limit", 1}});
  EXPECT_EQ(r.output,
            header(at("nofinal.txt")) + "2: \n\n(Showing lines 2-2 of 3. Use offset=3 to continue.)\n</content>");
}

TEST_F(ReadTest, PagesThroughLongFiles) {
  put("long.txt", numbered_lines(3000, ""));
  auto r = read("long.txt");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_NE(r.output.find("\n2000: 2000\n"), std::string::npos);
  EXPECT_EQ(r.output.find("2001: "), std::string::npos);
  EXPECT_TRUE(ends_with(r.output, "\n(Showing lines 1-2000 of 3000. Use offset=2001 to continue.)\n</content>"));

  r = run(read_tool, Json{{"file_path", "long.txt"}, {"offset", 2001}});
  EXPECT_TRUE(ends_with(r.output, "3000: 3000\n\n(End of file - total 3000 lines)\n</content>"));
  EXPECT_NE(r.output.find(header(at("long.txt")) + "2001: 2001\n"), std::string::npos);

  r = run(read_tool, Json{{"file_path", "long.txt"}, {"offset", -4}, {"limit", 2}});
  EXPECT_EQ(r.output, header(at("long.txt")) + "1: 1\n2: 2\n\n(Showing lines 1-2 of 3000. Use offset=3 to continue.)\n</content>");
}

TEST_F(ReadTest, OutputIsCappedAtAWholeLine) {
  std::string content;
  // Each shown line takes about 1004 bytes ("N: ", 1000 letters, "\n"); fifty of them plus the
  // header fit under 51200 bytes, a fifty-first does not.
  for (int i = 0; i < 100; ++i) content += std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
  put("wide.txt", content);
  auto r = read("wide.txt");
  ASSERT_FALSE(r.error) << err(r);
  const std::string capped = "(Output capped. Reached the byte limit.)\n";
  size_t cap_at = r.output.find(capped);
  ASSERT_NE(cap_at, std::string::npos);
  EXPECT_LE(cap_at, 51200u);
  // The lines before the note are whole and the next one would not fit.
  const size_t shown = static_cast<size_t>(std::count(r.output.begin(), r.output.begin() + cap_at, '\n')) - 3;
  // Only the length of this line matters, so the letters are arbitrary.
  const std::string next = std::to_string(shown + 1) + ": " + std::string(1000, 'x') + "\n";
  EXPECT_GT(cap_at + next.size(), 51200u);
  EXPECT_TRUE(ends_with(r.output, capped + "\n(Showing lines 1-" + std::to_string(shown) + " of 100. Use offset=" +
                                      std::to_string(shown + 1) + " to continue.)\n</content>"));
  EXPECT_EQ(shown, 50u);
}

TEST_F(ReadTest, LongLinesAreCutAtTwoThousandBytes) {
  // The 2500-byte line is cut to 2000 with a note; the 2000-byte line is shown whole.
  put("line.txt", std::string(2500, 'q') + "\n" + std::string(2000, 'r') + "\n");
  auto r = read("line.txt");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_NE(r.output.find("1: " + std::string(2000, 'q') + "... (line truncated to 2000 chars)\n2: "),
            std::string::npos);
  EXPECT_NE(r.output.find("2: " + std::string(2000, 'r') + "\n"), std::string::npos);
}

TEST_F(ReadTest, Failures) {
  put("three.txt", "1\n2\n3\n");
  put("image.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  fs::create_directories(at("dir"));
  // Making a fifo may fail only on Windows, where that case is skipped.
  const bool fifo = test::MakeFifo(at("fifo"));
  ASSERT_TRUE(fifo || test::OnWindows());
  put_abs(root + "/secret.txt", "s\n");
  // A path as the errors quote it: in double quotes, a backslash doubled.
  auto quoted = [](const std::string& path) {
    std::string q = "\"";
    for (char ch : path) q += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    return q + "\"";
  };

  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {Json{{"file_path", "  "}}, "file_path must be a non-empty string"},
      {Json{{"file_path", 7}}, "file_path must be a non-empty string"},
      {Json{{"file_path", "missing.txt"}}, "cannot read \"missing.txt\": not found"},
      {Json{{"file_path", "dir"}}, "cannot read \"dir\": not a regular file"},
      {Json{{"file_path", "fifo"}}, "cannot read \"fifo\": not a regular file"},  // and no hang
      {Json{{"file_path", "a\\b\"c.txt"}}, "cannot read \"a\\\\b\\\"c.txt\": not found"},
      {Json{{"file_path", "three.txt"}, {"limit", 2001}}, "limit must be less than or equal to 2000"},
      {Json{{"file_path", "three.txt"}, {"offset", 10}},
       "offset 10 is out of range for " + quoted(at("three.txt")) + " (3 lines)"},
      {Json{{"file_path", "image.png"}}, "cannot read " + quoted(at("image.png")) + " as text: the file is not valid UTF-8"},
      {Json{{"file_path", "../secret.txt"}},
       "\xE6\xB2\x99\xE7\xAE\xB1\xE7\xAD\x96\xE7\x95\xA5\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9A" + test::Native(root + "/secret.txt") +
           " \xE4\xB8\x8D\xE5\x9C\xA8\xE5\xB7\xA5\xE4\xBD\x9C\xE5\x8C\xBA " + ws + " \xE5\x86\x85"},
  };
  for (const auto& c : cases) {
    if (!fifo && c.args["file_path"] == "fifo") continue;
    auto r = run(read_tool, c.args);
    EXPECT_EQ(err(r), c.want) << dump_json(c.args);
    EXPECT_TRUE(r.output.empty());
  }
  EXPECT_TRUE(run(read_tool, Json{{"file_path", "../secret.txt"}}).error->is(ErrSandboxDenied));
  // A denied read leaves no observation behind, so it cannot enable a later edit.
  EXPECT_FALSE(obs->get(root + "/secret.txt"));

  // Full access lifts the confinement.
  policy->Set("danger-full-access", "never");
  EXPECT_FALSE(read("../secret.txt").error);
}

// Refused pages, one with too large a limit and one with an offset past the end, still record the
// read, so the edits that follow succeed.
TEST_F(ReadTest, ARefusedPageStillCountsAsARead) {
  put("three.txt", "1\n2\n3\n");
  ASSERT_TRUE(run(read_tool, Json{{"file_path", "three.txt"}, {"limit", 2001}}).error);
  EXPECT_FALSE(edit("three.txt", "2", "two").error);
  put("four.txt", "1\n2\n3\n4\n");
  ASSERT_TRUE(run(read_tool, Json{{"file_path", "four.txt"}, {"offset", 10}}).error);
  EXPECT_FALSE(edit("four.txt", "4", "four").error);
}

TEST_F(ReadTest, LenientArgumentsAreAccepted) {
  put("a.txt", "x\n");
  // Arguments are found inside prose and a fenced block.
  auto r = run_raw(read_tool, "Sure, here it is:\n```json\n{\"file_path\": \"a.txt\"}\n```");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_NE(r.output.find("1: x\n"), std::string::npos);
}

TEST(HashBytes, IsLowerCaseHexSha256) {
  EXPECT_EQ(*hashBytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*hashBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes are hashed as they are, so line endings change the digest.
  EXPECT_NE(*hashBytes("a\n"), *hashBytes("a\r\n"));
}

TEST(RenderRead, OffsetOutOfRangeAndUtf8) {
  // The message gives the file's line count, here "(1 lines)".
  EXPECT_EQ(renderRead("/p", "a\n", 2, 10).error().text(), "offset 2 is out of range for \"/p\" (1 lines)");
  auto r = renderRead("/p", "h\xC3\xA9llo\n", 1, 10);
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("1: h\xC3\xA9llo\n"), std::string::npos);
  // The 2000-byte cut counts bytes and may split a character.
  std::string wide = "a";
  for (int i = 0; i < 1001; ++i) wide += "\xC3\xA9";
  r = renderRead("/p", wide, 1, 10);
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("1: " + wide.substr(0, 2000) + "... (line truncated to 2000 chars)\n"), std::string::npos);
}

}  // namespace
}  // namespace quorrin::tools::files::testing
