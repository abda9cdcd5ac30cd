/*
 * Tests patch parsing and applying, first as functions and then through the apply-patch tool.
 * parsePatchPath reduces a header path, splitPatchFiles cuts the text into file sections of hunks
 * of lines, findBlock finds a run of lines by content, and applyHunks applies hunks by their
 * content rather than their line numbers. The tool tests show that a file must have been read
 * first, that each file is written whole or not at all, and that successes are logged and count as
 * reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "tools/files/patch.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::files::testing {
namespace {

using PatchTest = FilesTest;

// Leading "a/" and "b/" components are dropped, both of them in "a/b/x.go", but "ab/" is kept.
// Leading blanks and everything from the tab on are dropped too, and /dev/null passes unchanged.
TEST(ParsePatchPath, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/src/x.go", "src/x.go"},
      {"b/src/x.go", "src/x.go"},
      {"a/b/x.go", "x.go"},
      {"  x.go\t2024-01-01 10:00:00.000000000 +0000", "x.go"},
      {"/dev/null", "/dev/null"},
      {"ab/x", "ab/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePatchPath(c.in), c.want) << c.in;
}

TEST(SplitPatchFiles, SectionsHunksAndLines) {
  auto files = splitPatchFiles(
      "diff --git a/x b/x\r\nindex 1..2\r\n--- a/x\r\n+++ b/x\r\n@@ -1,2 +1,2 @@ func\r\n ctx\r\n-old\r\n+new\r\n\r\n"
      "\\ No newline at end of file\r\n@@ -9 +9 @@\n-z\n--- a/y\n+++ b/y\nnoise before any hunk\n@@\n+only\n");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].oldPath, "x");
  EXPECT_EQ(files[0].newPath, "x");
  ASSERT_EQ(files[0].hunks.size(), 2u);
  const auto& l = files[0].hunks[0].lines;
  // The line that was only "\r\n" has no kind character and is dropped.
  ASSERT_EQ(l.size(), 4u);  // the empty line is dropped
  EXPECT_EQ(std::string(1, l[0].kind) + l[0].text, " ctx");
  EXPECT_EQ(std::string(1, l[1].kind) + l[1].text, "-old");
  EXPECT_EQ(std::string(1, l[2].kind) + l[2].text, "+new");
  EXPECT_EQ(l[3].kind, '\\');
  EXPECT_EQ(files[1].hunks.size(), 1u);
  EXPECT_EQ(files[1].hunks[0].lines.size(), 1u);

  // A section needs an old path or a hunk; a "+++" line alone opens one.
  EXPECT_TRUE(splitPatchFiles("just prose\n").empty());
  EXPECT_TRUE(splitPatchFiles("--- \n").empty());
  auto only_new = splitPatchFiles("+++ b/z\n@@\n z\n");
  ASSERT_EQ(only_new.size(), 1u);
  EXPECT_EQ(only_new[0].newPath, "z");
  // A removed line whose text starts with "-- " reads as a new section.
  EXPECT_EQ(splitPatchFiles("--- a/x\n+++ b/x\n@@\n--- comment\n").size(), 2u);
}

// The search starts at start and wraps to the top. A negative start counts as 0, an empty block or
// a block longer than the file gives -1, and lines must match exactly.
TEST(FindBlock, SearchesFromStartThenWraps) {
  std::vector<std::string> lines = {"a", "b", "a", "b", "c"};
  EXPECT_EQ(findBlock(lines, {"a", "b"}, 0), 0);
  EXPECT_EQ(findBlock(lines, {"a", "b"}, 1), 2);
  EXPECT_EQ(findBlock(lines, {"a", "b"}, 3), 0);  // wrapped
  EXPECT_EQ(findBlock(lines, {"b", "c"}, -5), 3);
  EXPECT_EQ(findBlock(lines, {}, 0), -1);
  EXPECT_EQ(findBlock(lines, {"c", "d"}, 0), -1);
  EXPECT_EQ(findBlock(lines, {"a", "b", "a", "b", "c", "d"}, 0), -1);
  EXPECT_EQ(findBlock(lines, {"a "}, 0), -1);  // white space is significant
  EXPECT_EQ(findBlock(lines, {"c"}, 0), 4);  // the last line, a block of one
  // "b c" sits only at 3, before the start, so it is found by wrapping.
  EXPECT_EQ(findBlock(lines, {"b", "c"}, 4), 3);

  // Many alike lines: the one place where the block fits, found from any
  // start, wrapping around.
  std::vector<std::string> same(5000, "same");
  same[3210] = "odd";
  std::vector<std::string> block(40, "same");
  block.back() = "odd";
  EXPECT_EQ(findBlock(same, block, 0), 3171);
  EXPECT_EQ(findBlock(same, block, 4000), 3171);
  block.push_back("same");
  EXPECT_EQ(findBlock(same, block, 3172), 3171);
  block.back() = "other";
  EXPECT_EQ(findBlock(same, block, 0), -1);
}

TEST(ApplyHunks, ContentRules) {
  auto hunk = [](std::vector<std::string> lines) {
    PatchHunk h;
    for (auto& l : lines) h.lines.push_back(PatchLine{l[0], l.substr(1)});
    return h;
  };
  // Wrong line numbers do not matter; hunks in reverse order both apply.
  EXPECT_EQ(*applyHunks("1\n2\n3\n4\n5\n", {hunk({" 4", "-5", "+five"}), hunk({" 1", "-2", "+two"})}),
            "1\ntwo\n3\n4\nfive\n");
  // A repeated block: the second hunk lands after the first's replacement.
  EXPECT_EQ(*applyHunks("x\ny\nx\ny\n", {hunk({"-x", "+X"}), hunk({"-x", "+Z"})}), "X\ny\nZ\ny\n");
  // A hunk of only added lines cannot be placed; hunks are numbered from 1.
  EXPECT_EQ(applyHunks("x\n", {hunk({" x"}), hunk({"+a", "+b"})}).error().text(),
            "hunk 2 has no context or removed lines to locate it");
  // File lines that keep their CR do not match hunk lines without it.
  EXPECT_EQ(applyHunks("x\r\ny\r\n", {hunk({"-x", "+z"})}).error().text(),
            "hunk 1 does not apply: its context was not found");
  // The end-of-file line break follows the "\ No newline" notes.
  EXPECT_EQ(*applyHunks("a\nb", {hunk({" a", "-b", "\\ No newline at end of file", "+b"})}), "a\nb\n");
  EXPECT_EQ(*applyHunks("a\nb\n", {hunk({" a", "-b", "+b", "\\ No newline at end of file"})}), "a\nb");
  EXPECT_EQ(*applyHunks("a\nb", {hunk({" a", "-b", "\\ No newline at end of file", "+c", "\\ No newline at end of file"})}),
            "a\nc");
  // A note after a context line keeps the file's missing final break.
  EXPECT_EQ(*applyHunks("a\nb", {hunk({" a", " b", "\\ No newline at end of file"})}), "a\nb");
}

TEST_F(PatchTest, AppliesByContentAndReports) {
  put("src/x.go", "package x\n\nfunc A() {}\n\nfunc B() {}\n");
  ASSERT_FALSE(read("src/x.go").error);
  // The header numbers are wrong and the hunks come in reverse order, yet both apply by content.
  auto r = patch(
      "--- a/src/x.go\n+++ b/src/x.go\n@@ -40,3 +40,3 @@\n \n-func B() {}\n+func B() { return }\n"
      "@@ -1 +1 @@\n-package x\n+package y\n");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_EQ(r.output, "The file " + at("src/x.go") + " has been patched (2 hunk(s)).");
  EXPECT_EQ(get("src/x.go"), "package y\n\nfunc A() {}\n\nfunc B() { return }\n");
  auto c = log->Changes();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, "edited");
  EXPECT_EQ(c[0].added, 2);
  EXPECT_EQ(c[0].removed, 2);
  // The patched bytes count as read.
  ASSERT_FALSE(edit("src/x.go", "package y", "package z").error);
}

// The second hunk of two.txt fails, so two.txt stays untouched while one.txt, patched first, stays
// changed and is the only entry logged.
TEST_F(PatchTest, EachFileIsAllOrNothing) {
  put("one.txt", "1\n2\n3\n");
  put("two.txt", "a\nb\nc\n");
  ASSERT_FALSE(read("one.txt").error);
  ASSERT_FALSE(read("two.txt").error);
  // two.txt: the first hunk applies in memory, the second does not.
  auto r = patch(
      "--- one.txt\n+++ one.txt\n@@\n-2\n+two\n"
      "--- two.txt\n+++ two.txt\n@@\n-a\n+A\n@@\n-zzz\n+Z\n");
  EXPECT_EQ(err(r), "two.txt: hunk 2 does not apply: its context was not found");
  EXPECT_EQ(get("one.txt"), "1\ntwo\n3\n");
  EXPECT_EQ(get("two.txt"), "a\nb\nc\n");
  EXPECT_EQ(log->Changes().size(), 1u);
}

TEST_F(PatchTest, Failures) {
  put("seen.txt", "s\n");
  put("unseen.txt", "u\n");
  put("crlf.txt", "x\r\ny\r\n");
  put("blank.txt", "a\n\nb\n");
  for (auto f : {"seen.txt", "crlf.txt", "blank.txt"}) ASSERT_FALSE(read(f).error);
  struct Case {
    std::string patch, want;
  } cases[] = {
      {"   ", "patch must be a non-empty string"},
      {"no diff here", "patch contains no file sections"},
      {"--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n", "cannot patch \"new.txt\": not found"},
      {"--- /dev/null\n+++ /dev/null\n@@\n-x\n", "patch section names no file"},
      {"--- unseen.txt\n+++ unseen.txt\n@@\n-u\n+v\n",
       "cannot patch \"unseen.txt\": file has not been read \u2014 read the file, then retry"},
      {"--- seen.txt\n+++ seen.txt\n@@\n+only added\n", "seen.txt: hunk 1 has no context or removed lines to locate it"},
      {"--- crlf.txt\n+++ crlf.txt\n@@\n x\n-y\n+z\n", "crlf.txt: hunk 1 does not apply: its context was not found"},
      // The blank context line lost its leading blank and is dropped.
      {"--- blank.txt\n+++ blank.txt\n@@\n a\n\n-b\n+c\n", "blank.txt: hunk 1 does not apply: its context was not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(patch(c.patch)), c.want) << c.patch;
  // A non-string patch gets the same message as a blank one.
  EXPECT_EQ(err(run_raw(patch_tool, "{\"patch\": 5}")), "patch must be a non-empty string");
  EXPECT_FALSE(fs::exists(at("new.txt")));
  EXPECT_TRUE(log->Changes().empty());

  // put changes the file behind the tool, so it no longer matches the recorded read.
  put("seen.txt", "changed elsewhere\n");
  EXPECT_EQ(err(patch("--- seen.txt\n+++ seen.txt\n@@\n-changed elsewhere\n+v\n")),
            "cannot patch \"seen.txt\": the file changed since it was read \u2014 re-read the file, then retry");
}

// A "+++ /dev/null" header does not delete the file: the old path is patched to empty content and
// the file stays.
TEST_F(PatchTest, DevNullAsNewPathPatchesTheOldFile) {
  put("old.txt", "a\nb\n");
  ASSERT_FALSE(read("old.txt").error);
  auto r = patch("--- a/old.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n");
  ASSERT_FALSE(r.error) << err(r);
  EXPECT_TRUE(fs::exists(at("old.txt")));
  EXPECT_EQ(get("old.txt"), "");
}

}  // namespace
}  // namespace quorrin::tools::files::testing
