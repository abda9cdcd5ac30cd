/*
 * Tests skill parsing and loading: splitting off front matter, picking a description paragraph,
 * loading one skill folder, loading and sorting a root of skills, building the prompt section, and
 * removing a skill. Each test builds its files in a TempDir and compares exact results.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/native_path.hpp"
#include "support/temp_dir.hpp"
#include "skills/skill.hpp"
#include "support/platform_only.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::skills;
using quorrin::test::Native;
using quorrin::test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The cases show the parser's rules. Leading blank lines are skipped, CRLF is accepted, keys are
// lower-cased, and surrounding quotes are removed. Comment lines and lines without a colon are
// ignored, and a value keeps everything after the first colon. A lone quote stays as it is. With
// no closing marker, or with the marker not at the start, there is no metadata and the whole text,
// trimmed, is the body.
TEST(SkillFormat, FrontMatterVariants) {
  struct Case {
    const char* label;
    std::string text;
    std::map<std::string, std::string> meta;
    std::string body;
  } cases[] = {
      {"plain", "---\nname: pdf\ndescription: Work with PDFs\n---\n# Body\n", {{"name", "pdf"}, {"description", "Work with PDFs"}},
       "# Body"},
      {"leading blanks, CRLF, quotes, comments, capitals",
       " \n\t---\r\nNAME: \"pdf tools\"\r\n# a comment\r\nnot a pair\r\nLicense: 'MIT'\r\ndescription: a: b\r\n---\r\n\r\nBody\r\n",
       {{"name", "pdf tools"}, {"license", "MIT"}, {"description", "a: b"}},
       "Body"},
      {"later key wins, lone quote kept", "---\nname: a\nname: b\ndescription: \"\n---\nx",
       {{"name", "b"}, {"description", "\""}}, "x"},
      {"no closing marker", "---\nname: x\nbody without end\n", {}, "---\nname: x\nbody without end"},
      {"not at start", "intro\n---\nname: x\n---\nrest", {}, "intro\n---\nname: x\n---\nrest"},
      {"empty front matter", "---\n---\nbody", {}, "body"},
  };
  for (const auto& c : cases) {
    auto [meta, body] = splitFrontmatter(c.text);
    EXPECT_EQ(meta, c.meta) << c.label;
    EXPECT_EQ(body, c.body) << c.label;
  }
}

TEST(SkillFormat, FirstParagraphSkipsHeadingsAndLists) {
  // Headings and list items are skipped, and the first other paragraph is returned with its
  // surrounding whitespace trimmed but its inner newline kept.
  EXPECT_EQ(firstParagraph("# Title\n\n- item\n- item\n\n  The real\nparagraph.  \n\nNext"), "The real\nparagraph.");
  EXPECT_EQ(firstParagraph("# Only a heading"), "");
  std::string longp(290, 'a');
  longp += "ééééééé";  // crosses byte 300 inside a two-byte character
  std::string d = firstParagraph(longp);
  // 290 'a' bytes plus five two-byte é make 300 bytes. The remaining é are dropped whole rather
  // than split, and an ellipsis is appended.
  EXPECT_EQ(d, std::string(290, 'a') + "ééééé" + "…");
}

TEST(SkillLoad, QuotedNameAndDescriptionFromBody) {
  TempDir s;
  // The quoted name loses its quotes. Without a description key, the description is the body's
  // first plain paragraph, past the heading and the list.
  s.write("sk/SKILL.md", "---\nname: \"Fancy Name\"\n---\n# Heading\n\n- list\n\nUse this for charts.\n\nMore.");
  s.write("sk/scripts/run.py", "print()");
  s.write("sk/a.txt", "a");
  // A nested SKILL.md is only a companion file of this skill, not a skill of its own.
  s.write("sk/nested/SKILL.md", "nested");
  const std::string dir = Native(s.file("sk"));
  auto sk = Load(dir);
  ASSERT_TRUE(sk) << sk.error().text();
  EXPECT_EQ(sk->Name, "Fancy Name");
  EXPECT_EQ(sk->Description, "Use this for charts.");
  EXPECT_EQ(sk->Dir, dir);
  EXPECT_EQ(sk->File, Native(s.file("sk/SKILL.md")));
  EXPECT_EQ(sk->Body, "# Heading\n\n- list\n\nUse this for charts.\n\nMore.");
  EXPECT_THAT(sk->Companion, ElementsAre("a.txt", "nested/SKILL.md", "scripts/run.py"));
  // The JSON form leaves out Body.
  Json j = *sk;
  EXPECT_EQ(dump_json(j), dump_json(Json{{"name", "Fancy Name"},
                                        {"description", "Use this for charts."},
                                        {"dir", dir},
                                        {"file", Native(s.file("sk/SKILL.md"))},
                                        {"companion", {"a.txt", "nested/SKILL.md", "scripts/run.py"}}}));
}

TEST(SkillLoad, NoFrontMatterTakesDirectoryName) {
  TempDir s;
  s.write("pdf-tools/SKILL.md", "\n\nFill PDF forms.\n");
  // Without front matter, the name is the folder's name and the body is the trimmed text. The body
  // also supplies the description.
  auto sk = Load(s.file("pdf-tools"));
  ASSERT_TRUE(sk);
  EXPECT_EQ(sk->Name, "pdf-tools");
  EXPECT_EQ(sk->Body, "Fill PDF forms.");
  EXPECT_EQ(sk->Description, "Fill PDF forms.");
  EXPECT_TRUE(sk->Companion.empty());
}

TEST(SkillLoad, LongBodyIsCutAtCharacterBoundary) {
  TempDir s;
  std::string body(32767, 'x');
  // "中" takes three bytes starting at byte 32767, so the whole character and everything after it
  // are dropped before the notice is added.
  body += "中文";  // the character at byte 32767 would be split
  s.write("big/SKILL.md", "---\nname: big\ndescription: d\n---\n" + body);
  auto sk = Load(s.file("big"));
  ASSERT_TRUE(sk);
  EXPECT_EQ(sk->Body, std::string(32767, 'x') + "\n\n[技能内容过长，已截断]");
}

TEST(SkillLoad, MissingFile) {
  TempDir s;
  fs::create_directories(s.file("empty"));
  auto sk = Load(s.file("empty"));
  ASSERT_FALSE(sk);
  EXPECT_EQ(sk.error().text(), "no SKILL.md in this directory");
}

TEST(SkillLoadDir, SortsSkillsAndReportsBrokenDirectories) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  TempDir s;
  // The skill in zeta is named alpha, so it sorts before beta: ordering goes by skill name, not
  // folder name. The directory link and the loose file produce neither skills nor errors, while
  // notes is reported with its folder name in front.
  s.write("root/zeta/SKILL.md", "---\nname: alpha\ndescription: first by name\n---\n");
  s.write("root/beta/SKILL.md", "---\nname: beta\ndescription: second\n---\n");
  s.write("root/notes/readme.txt", "no skill here");
  s.write("root/loose.md", "a plain file is ignored");
  fs::create_directory_symlink(s.file("root/beta"), s.file("root/link"));  // links are not skills
  auto [skills, errs] = LoadDir(s.file("root"));
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].Name, "alpha");
  EXPECT_EQ(skills[1].Name, "beta");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].text(), "notes: no SKILL.md in this directory");

  // A root that does not exist gives no skills and no errors.
  auto [none, none_errs] = LoadDir(s.file("missing"));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none_errs.empty());
}

TEST(SkillPrompt, ListsSkillsOrEmpty) {
  TempDir s;
  // An empty root, a missing root and a root holding only a broken skill all give an empty
  // section, with no header.
  EXPECT_EQ(PromptSection(""), "");
  EXPECT_EQ(PromptSection(s.file("root")), "");
  s.write("root/broken/other.txt", "x");
  EXPECT_EQ(PromptSection(s.file("root")), "");
  s.write("root/b/SKILL.md", "---\nname: b-skill\ndescription: Does B\n---\n");
  // Skill a has no front matter, so it is listed by its folder name, and the list is sorted by
  // name.
  s.write("root/a/SKILL.md", "A without front matter.");
  EXPECT_EQ(PromptSection(s.file("root")),
            "Installed skills — instruction packs for particular kinds of work. When a task falls in one of these "
            "areas, read the skill first with the skill tool; it carries guidance you would otherwise have to guess "
            "at.\n- a: A without front matter.\n- b-skill: Does B\n");
}

TEST(SkillRemove, ExactNameWithinRoot) {
  TempDir s;
  s.write("root/pdf-dir/SKILL.md", "---\nname: PDF\n---\n");
  s.write("outside/keep.txt", "keep");
  const std::string root = Native(s.file("root"));
  // Lookup is exact and case-sensitive: "pdf" matches neither the folder "pdf-dir" nor the name
  // "PDF".
  auto wrong_case = Remove(root, "pdf");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().text(), "未找到技能 \"pdf\"");
  EXPECT_EQ(Remove("", "PDF").error().text(), "无法确定技能目录");
  // ".." is refused, so the root's parent is never removed.
  EXPECT_FALSE(Remove(root, ".."));
  ASSERT_TRUE(Remove(root, "pdf-dir"));
  EXPECT_FALSE(fs::exists(s.file("root/pdf-dir")));
  EXPECT_TRUE(fs::exists(s.file("outside/keep.txt")));
  s.write("root/pdf-dir/SKILL.md", "---\nname: PDF\n---\n");
  // A skill can also be removed by its front-matter name. The root itself stays in place.
  ASSERT_TRUE(Remove(root, "PDF"));
  EXPECT_FALSE(fs::exists(s.file("root/pdf-dir")));
  EXPECT_TRUE(fs::exists(s.file("root")));
}

}  // namespace
