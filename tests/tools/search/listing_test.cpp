#include <gtest/gtest.h>

#include <filesystem>

#include "tools/search/glob_match.hpp"
#include "tools/tools_fixture.hpp"
#include "util/strings.hpp"
#include "support/native_path.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::search::testing {

using namespace tools::testing;
namespace {

TEST(MatchGlob, BaseNamesPathsAndLeadingDoubleStar) {
  // When base_only is true, only the last component of rel is matched.
  struct Case {
    const char* pattern;
    const char* rel;
    bool base_only;
    bool want;
  };
  const Case cases[] = {
      {"*.go", "a/b/c.go", true, true},
      {"*.go", "a/b/c.golang", true, false},
      {"src/*.go", "src/a.go", false, true},
      {"src/*.go", "src/x/a.go", false, false},
      {"**/*.go", "a.go", false, true},
      {"**/*.go", "a/b/c.go", false, true},
      {"src/**/x.go", "src/a/x.go", false, true},
      {"src/**/x.go", "src/a/b/x.go", false, false},  // "**" inside acts like "*"
      {"src/**/x.go", "src/x.go", false, false},
      {"**/x/*.h", "p/q/x/y.h", false, true},
      {"**/x/*.h", "p/q/x/z/y.h", false, false},
      {"[a-c]?.txt", "b1.txt", true, true},
      {"[^a-c]*", "a", true, false},
      {"[^a-c]*", "d", true, true},
      {"?.txt", "é.txt", true, true},  // one character, not one byte
      {"*", "a/b", false, false},
      {"[", "[", true, false},        // malformed: matches nothing
      {"a[", "a[", true, false},
      {"[]a]", "a", true, false},
      {"x*[", "xyz", true, false},    // malformed tail still reported
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchGlob(c.pattern, c.rel, c.base_only), c.want) << c.pattern << " vs " << c.rel;
  }
  // A backslash escapes "*", so only a literal star matches.
  EXPECT_TRUE(shellMatch("a\\*b", "a*b"));
  EXPECT_FALSE(shellMatch("a\\*b", "axb"));
}

class GlobTest : public ToolsTest {};

TEST_F(GlobTest, PatternsFindFilesAtTheRightDepthsNewestFirst) {
  // The ages give the order src/x/x.go, src/x/deep/x.go, .hidden/h.go, src/a.go, main.go.
  // readme.md is newest but never matches ".go".
  tree.write("main.go", "", 50);
  tree.write("src/a.go", "", 40);
  tree.write("src/x/x.go", "", 10);
  tree.write("src/x/deep/x.go", "", 20);
  tree.write("src/readme.md", "", 5);
  tree.write(".hidden/h.go", "", 30);

  // A pattern without '/' matches file names at every depth, including under the hidden directory.
  EXPECT_EQ(ok("glob", R"({"pattern":"*.go"})"), "src/x/x.go\nsrc/x/deep/x.go\n.hidden/h.go\nsrc/a.go\nmain.go");
  EXPECT_EQ(ok("glob", R"({"pattern":"src/*.go"})"), "src/a.go");
  EXPECT_EQ(ok("glob", R"({"pattern":"**/*.go"})"), "src/x/x.go\nsrc/x/deep/x.go\n.hidden/h.go\nsrc/a.go\nmain.go");
  // "**" in the middle spans exactly one directory, so deep/x.go is left out.
  EXPECT_EQ(ok("glob", R"({"pattern":"src/**/x.go"})"), "src/x/x.go");
  // Relative to the search directory for matching, to the workspace for display.
  EXPECT_EQ(ok("glob", R"({"pattern":"x/*.go","path":"src"})"), "src/x/x.go");
  // The JSON decodes to src\*.md, and the result shows the backslash taken as a separator here,
  // unlike in shellMatch.
  EXPECT_EQ(ok("glob", R"({"pattern":"src\\*.md"})"), "src/readme.md");
  EXPECT_EQ(ok("glob", R"({"pattern":"*.rs"})"), "No files found");
}

// "*.ext" and plain names are matched by comparing the name's end or the
// whole name; they must find what the general matcher finds.
TEST_F(GlobTest, SuffixAndPlainNamePatterns) {
  // Ages grow in writing order, so a.txt is the newest file.
  tree.write("a.txt", "", 10);
  tree.write("a.txt.bak", "", 20);
  tree.write("sub/.txt", "", 30);
  tree.write("sub/txt", "", 40);
  tree.write("sub/b.TXT", "", 50);
  tree.write("Makefile", "", 60);
  tree.write("sub/Makefile.in", "", 70);
  tree.write("sub/deep/Makefile", "", 80);
  const std::pair<const char*, const char*> cases[] = {
      {"*.txt", "a.txt\nsub/.txt"},
      {"**/*.txt", "a.txt\nsub/.txt"},
      {"*txt", "a.txt\nsub/.txt\nsub/txt"},
      {"*.TXT", "sub/b.TXT"},
      {"*.txt.bak", "a.txt.bak"},
      {"Makefile", "Makefile\nsub/deep/Makefile"},
      {"**/Makefile", "Makefile\nsub/deep/Makefile"},
      {"*file", "Makefile\nsub/deep/Makefile"},
      {"akefile", "No files found"},
  };
  for (const auto& [pattern, want] : cases) {
    EXPECT_EQ(ok("glob", std::string(R"({"pattern":")") + pattern + "\"}"), want) << pattern;
  }
}

TEST_F(GlobTest, SkippedDirectoriesAtAnyDepthAndAsTheStart) {
  tree.write("keep/a.go", "");
  // Each name is used both at the root and nested under keep/deep.
  for (const char* d : {".git", ".hg", ".svn", "node_modules", "vendor", "dist", "build", "__pycache__", ".venv",
                        "venv", "target"}) {
    tree.write(std::string(d) + "/top.go", "");
    tree.write(std::string("keep/deep/") + d + "/nested.go", "");
  }
  EXPECT_EQ(ok("glob", R"({"pattern":"**/*.go"})"), "keep/a.go");
  // Starting inside a skipped directory finds nothing, and a missing path gives the empty result
  // rather than an error.
  EXPECT_EQ(ok("glob", R"({"pattern":"*.go","path":"keep/deep/build"})"), "No files found");
  EXPECT_EQ(ok("glob", R"({"pattern":"*.go","path":"does/not/exist"})"), "No files found");
  // A file whose name only looks like a skipped directory is kept.
  tree.write("lib/build", "");
  // Only directories are skipped by name.
  EXPECT_EQ(ok("glob", R"({"pattern":"build"})"), "lib/build");
}

TEST_F(GlobTest, CapsAtTheHundredNewest) {
  // Age 1000 - i makes f1149 newest and f1050 the 100th newest. That gives 100 names plus the note
  // line, 101 lines in all.
  for (int i = 0; i < 150; ++i) tree.write("f" + std::to_string(1000 + i) + ".txt", "", 1000 - i);
  auto out = lines(ok("glob", R"({"pattern":"*.txt"})"));
  ASSERT_EQ(out.size(), 101u);
  EXPECT_EQ(out.front(), "f1149.txt");
  EXPECT_EQ(out[99], "f1050.txt");
  EXPECT_EQ(out.back(), "… and more than 100 results; narrow the pattern or path.");
}

TEST_F(GlobTest, BadInputAndRefusals) {
  EXPECT_EQ(err("glob", R"({"pattern":"   "})"), "pattern must be a non-empty string");
  // Non-JSON input and a non-string pattern get the same message as a blank one.
  EXPECT_EQ(err("glob", "no json here"), "pattern must be a non-empty string");
  EXPECT_EQ(err("glob", R"({"pattern":7})"), "pattern must be a non-empty string");
  // The filesystem root lies outside the workspace, so the call is refused with the sandbox error.
  auto refused = run("glob", Json{{"pattern", "*"}, {"path", test::Native("/")}}.dump());
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is(ErrSandboxDenied));
}

TEST_F(GlobTest, FilesOutsideTheWorkspaceShowRelativeInFullAccess) {
  TempTree other;
  other.write("o.go", "");
  policy->Set(kDangerFullAccess, "never");
  auto out = ok("glob", Json{{"pattern", "*.go"}, {"path", other.root()}}.dump());
  // In full access the other tree is reached and shown relative to the workspace, so the output
  // starts with "../".
  EXPECT_EQ(out.rfind("../", 0), 0u) << out;
  EXPECT_NE(out.find("/o.go"), std::string::npos);
}

class LsTest : public ToolsTest {};

TEST_F(LsTest, ListsSortedWithMarkers) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  tree.write("a.txt", "");
  tree.write("a/inner.txt", "");
  tree.write(".env", "");
  std::filesystem::create_symlink("a.txt", tree.path("link"));
  // Output is the absolute root, a ":" header, then indented entries with "/" for directories and
  // "@" for links. "a.txt" precedes "a/" because '.' sorts before '/'.
  EXPECT_EQ(ok("ls", ""), tree.root() + ":\n  .env\n  a.txt\n  a/\n  link@");
  EXPECT_EQ(ok("ls", R"({"path":"a"})"), tree.root() + "/a:\n  inner.txt");
  tree.mkdir("empty");
  // An empty directory gets only this text, with no header.
  EXPECT_EQ(ok("ls", R"({"path":"empty"})"), "(empty directory)");
}

TEST_F(LsTest, CapsAtFourHundredEntries) {
  for (int i = 0; i < 401; ++i) tree.write("e" + std::to_string(1000 + i), "");
  auto out = lines(ok("ls", "{}"));
  // Lines are the header, 400 entries (e1000 to e1399) and the note; e1400 is left out.
  ASSERT_EQ(out.size(), 402u);
  EXPECT_EQ(out[400], "  e1399");
  EXPECT_EQ(out.back(), "  … (more than 400 entries; showing the first 400)");
}

TEST_F(LsTest, Errors) {
  EXPECT_EQ(err("ls", R"({"path":"nope"})"), "\"nope\" does not exist");
  tree.write("file.txt", "");
  // Only the prefix is checked; the system's reason follows it.
  EXPECT_EQ(err("ls", R"({"path":"file.txt"})").rfind("cannot list \"file.txt\": ", 0), 0u);
  // "../.." climbs out of the workspace, so the listing is refused.
  auto refused = run("ls", R"({"path":"../.."})");
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is(ErrSandboxDenied));
}

}  // namespace
}  // namespace quorrin::tools::search::testing
