// The memory and skill operations of the extensions panel.
#include "app_fixture.hpp"
#include "skills/fake_github.hpp"

namespace quorrin::app::test {
namespace {

class MemorySkillsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
};

// Memories are read from the agent's folder only once configure() has run, so the file written
// beforehand yields an empty list first and then its one entry.
TEST_F(MemorySkillsTest, Memories) {
  // Notes on disk are not shown before an agent exists.
  write_text(paths::join(config_.path(), "MirelkoVovazide", "memory.json"),
             R"([{"id":"m1-0","kind":"user","text":"likes tea","createdAt":1,"updatedAt":1,"source":"agent"}])");
  EXPECT_EQ(call("Memories").value, Json::array());
  configure();
  auto list = call("Memories").value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["text"], "likes tea");

  // AddMemory takes [kind, text]; "Project" is not one of the exact kind strings, so the entry is
  // stored as "user". The new entry comes back at index 0, ahead of the seeded one, and has the
  // same six keys as the record written to disk above.
  auto r = call("AddMemory", Json::array({"Project", "uses cmake"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["text"], "uses cmake");
  EXPECT_EQ(r.value[0]["kind"], "user") << "only the exact kind values are accepted";
  EXPECT_EQ(r.value[0]["source"], "user");
  EXPECT_EQ(r.value[0].size(), 6u);

  // Text that is only whitespace is rejected rather than stored as an empty memory.
  r = call("AddMemory", Json::array({"user", "   "}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "记忆内容不能为空");
  // An unknown id is rejected with the id in the message; forgetting "m1-0" leaves only the memory
  // added above.
  r = call("ForgetMemory", Json::array({"nope"}));
  EXPECT_EQ(*r.rejection, "没有找到记忆 nope");
  r = call("ForgetMemory", Json::array({"m1-0"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.size(), 1u);
  r = call("ClearMemories");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json::array());
}

TEST_F(MemorySkillsTest, Skills) {
  // The skills root is resolved inside the workspace, and a missing root lists as empty rather
  // than failing.
  std::string root = in_workspace(".mirelko/skills");
  EXPECT_EQ(app_->skillsRoot(), root);
  EXPECT_EQ(call("Skills").value, Json::array());
  // Only folders holding SKILL.md count, so "broken" is skipped. Name and description come from
  // the front matter, not the folder name; other files are listed as companions relative to the
  // skill folder. The bytes value of 9 is the length of "Body text" without its newline.
  write_text(root + "/pdf-tools/SKILL.md", "---\nname: pdf\ndescription: Work with PDFs\n---\nBody text\n");
  write_text(root + "/pdf-tools/ref/notes.md", "x");
  write_text(root + "/broken/README.md", "no skill file");
  auto list = call("Skills").value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "pdf");
  EXPECT_EQ(list[0]["description"], "Work with PDFs");
  EXPECT_EQ(list[0]["companion"], Json::array({"ref/notes.md"}));
  EXPECT_EQ(list[0]["bytes"], 9);

  // RemoveSkill matches the folder name, so neither the front-matter name nor a different case
  // finds it; success removes the folder and returns the new, empty list.
  auto r = call("RemoveSkill", Json::array({"PDF"}));
  EXPECT_EQ(*r.rejection, "未找到技能 \"PDF\"");
  r = call("RemoveSkill", Json::array({"pdf-tools"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value, Json::array());
  EXPECT_FALSE(fs::exists(root + "/pdf-tools"));

  // Hosts other than github.com are refused before anything is downloaded.
  r = call("InstallSkill", Json::array({"https://example.com/a/b"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.rejection, "目前只支持 github.com 的地址");
}

// The fake server answers both the listing and the archive requests, and SetSkillHostsForTest
// points both hosts at it. The skill is found under skills/pdf in the tree; its archive entries
// carry the "r-main/" prefix, yet the companion comes back as "tool.py", relative to the skill
// folder. Progress reaches the page as chunks all tagged "skill-install", exactly two lines in
// order.
TEST_F(MemorySkillsTest, InstallReportsProgressToThePage) {
  quorrin::testing::FakeGitHub gh;
  quorrin::testing::FakeGitHub::Repo repo;
  repo.tree_paths = {"README.md", "skills/pdf/SKILL.md"};
  repo.archives["main"] = quorrin::testing::make_targz(
      {{"r-main/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\nUse it.\n"},
       {"r-main/skills/pdf/tool.py", "print(1)\n"}});
  gh.set_repo("o/r", repo);
  app_->SetSkillHostsForTest(gh.base(), gh.base());
  auto r = call("InstallSkill", Json::array({"https://github.com/o/r"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["name"], "pdf");
  EXPECT_EQ(r.value[0]["companion"], Json::array({"tool.py"}));
  std::vector<std::string> progress;
  for (const auto& c : host_->Chunks()) {
    EXPECT_EQ(c["id"], "skill-install");
    progress.push_back(c["reasoning"]);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"下载技能：o/r/skills/pdf\n", "写入文件…\n"}));

  // A failure still returns the list with the error.
  r = call("InstallSkill", Json::array({"https://github.com/o/missing"}));
  ASSERT_FALSE(r.ok());
  // A missing repository fails at the listing step; rfind(..., 0) == 0 checks that the rejection
  // starts with the listing error and its HTTP status.
  EXPECT_EQ(r.rejection->rfind("无法列出仓库内容：HTTP 404", 0), 0u) << *r.rejection;
}

}  // namespace
}  // namespace quorrin::app::test
