/*
 * Tests the skill tool against a scratch workspace whose .mirelko/skills folder is the skills
 * root, with installs served through FakeGitHub's hosts. The fixture builds the policy, installer
 * and tool for each test. Listing, reading, removal under each permission mode, installing from a
 * packed archive and argument errors are all checked as exact strings. A last test confirms that
 * both extension tools come with the builtin registry.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memory/store.hpp"
#include "skills/fake_github.hpp"
#include "skills/install.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/ext/ext_tools.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "support/native_path.hpp"
#include "support/platform_only.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::tools;
using namespace quorrin::tools::ext;
using quorrin::testing::FakeGitHub;
using quorrin::testing::make_targz;
using quorrin::test::TempDir;
using ::testing::HasSubstr;

namespace {

struct Outcome {
  std::string output;
  std::string error;
};

class SkillToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = NewPolicy(scratch_.path());
    installer_ = std::make_shared<skills::Installer>();
    installer_->Hosts = gh_.hosts();
    // The tool asks the lambda for the root on every run. That is why setting root_ on the next
    // line, or clearing it later in a test, takes effect.
    tool_ = MakeSkillTool([this] { return root_; }, policy_, installer_);
    root_ = test::Native(scratch_.file(".mirelko/skills"));  // as the registry gives it
  }
  Outcome run(const std::string& args) {
    auto r = tool_.Run(Context::background(), args);
    return {r.output, r.error ? r.error->text() : ""};
  }

  TempDir scratch_;
  FakeGitHub gh_;
  std::shared_ptr<Policy> policy_;
  std::shared_ptr<skills::Installer> installer_;
  std::string root_;
  Tool tool_;
};

TEST_F(SkillToolTest, DescriptionAndSchema) {
  EXPECT_EQ(tool_.Name, "skill");
  EXPECT_TRUE(tool_.Description.starts_with("Work with installed Agent Skills, which are instruction packs"));
  EXPECT_THAT(tool_.Description, HasSubstr("before doing that kind of work — the skill carries guidance"));
  EXPECT_EQ(dump_json(tool_.Schema["properties"]["action"]["enum"]), "[\"list\",\"read\",\"install\",\"remove\"]");
  EXPECT_EQ(tool_.Schema["properties"]["name"]["description"], "The skill name, when reading or removing.");
}

TEST_F(SkillToolTest, ListAndRead) {
  EXPECT_EQ(run("{\"action\":\"list\"}").output,
            "目前没有安装技能。可以用 skill 工具的 install 动作，传入 GitHub 地址来安装。");
  // A folder without SKILL.md is not counted as a skill. It is reported below the listing as
  // unreadable, and an empty object lists by default.
  scratch_.write(".mirelko/skills/broken/x.txt", "x");
  EXPECT_EQ(run("{}").output,
            "目前没有安装技能。可以用 skill 工具的 install 动作，传入 GitHub 地址来安装。\n\n以下目录无法读取：\n- "
            "broken: no SKILL.md in this directory");
  EXPECT_EQ(run("{\"action\":\"read\",\"name\":\"pdf\"}").error, "没有名为 \"pdf\" 的技能，当前没有安装任何技能");

  // Front matter gives PDF its name and description. zz has no front matter, so its directory name
  // serves as its name and its text as its description.
  scratch_.write(".mirelko/skills/pdf-tools/SKILL.md", "---\nname: PDF\ndescription: Fill forms\n---\nStep one.");
  scratch_.write(".mirelko/skills/pdf-tools/forms/a.txt", "a");
  scratch_.write(".mirelko/skills/zz/SKILL.md", "Plain skill.");
  EXPECT_EQ(run("{\"action\":\"list\"}").output,
            "已安装 2 个技能：\n\n## PDF\nFill forms\n附带文件：forms/a.txt\n\n## zz\nPlain skill.\n\n用 skill "
            "工具的 read 动作读取其中任何一个。");

  std::string expected = "# 技能：PDF\n\nFill forms\n\n---\n\nStep one.\n\n---\n\n这个技能附带以下文件，可按相对路径读取：\n- "
                         "forms/a.txt\n\n技能目录：" +
                         test::Native(root_ + "/pdf-tools") + "\n";
  // Lookup matches either the front-matter name or the directory name, ignoring case and
  // surrounding spaces, and "OPEN" is accepted as read.
  EXPECT_EQ(run("{\"action\":\"OPEN\",\"name\":\" pdf \"}").output, expected);       // name, other case
  EXPECT_EQ(run("{\"action\":\"read\",\"name\":\"PDF-TOOLS\"}").output, expected);  // directory, other case
  EXPECT_EQ(run("{\"action\":\"read\",\"name\":\"zz\"}").output, "# 技能：zz\n\nPlain skill.\n\n---\n\nPlain skill.");
  // An unknown name puts the installed names in the error, so the caller can try again.
  EXPECT_EQ(run("{\"action\":\"read\",\"name\":\"nope\"}").error, "没有名为 \"nope\" 的技能。已安装：PDF, zz");
  EXPECT_EQ(run("{\"action\":\"read\"}").error, "read 需要 name");
}

TEST_F(SkillToolTest, RemoveFollowsTheApplicationRules) {
  scratch_.write(".mirelko/skills/pdf-tools/SKILL.md", "---\nname: PDF\n---\n");
  // Read-only mode refuses removal, and the folder stays in place.
  policy_->Set(kReadOnly, "ask");
  EXPECT_EQ(run("{\"action\":\"remove\",\"name\":\"PDF\"}").error, "当前为只读权限，不能删除技能");
  EXPECT_TRUE(fs::exists(root_ + "/pdf-tools"));
  policy_->Set(kWorkspaceWrite, "ask");
  // Removal matches the front-matter name exactly: "pdf" is not found here, although read accepts
  // it.
  EXPECT_EQ(run("{\"action\":\"remove\",\"name\":\"pdf\"}").error, "未找到技能 \"pdf\"");
  EXPECT_EQ(run("{\"action\":\"remove\"}").error, "remove 需要 name");
  EXPECT_EQ(run("{\"action\":\"remove\",\"name\":\"PDF\"}").output, "已删除技能 \"PDF\"。");
  EXPECT_FALSE(fs::exists(root_ + "/pdf-tools"));
}

TEST_F(SkillToolTest, InstallAndArgumentErrors) {
  FakeGitHub::Repo r;
  r.tree_paths = {"SKILL.md", "ref.md"};
  // The archive holds its files under a charts-main/ folder, yet the install places them in
  // root_/charts and lists ref.md as an attached file.
  r.archives["main"] = make_targz({{"charts-main/SKILL.md", "---\nname: charts\n---\nDraw."},
                                   {"charts-main/ref.md", "r"}});
  gh_.set_repo("acme/charts", r);
  auto o = run("{\"action\":\"install\",\"url\":\"https://github.com/acme/charts\"}");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.output, "已安装技能 \"charts\"。\n目录：" + test::Native(root_ + "/charts") + "\n附带文件：ref.md\n\n用 skill 工具的 read "
                      "动作读取它的完整内容。");

  struct Case {
    std::string args, error;
  } cases[] = {
      {"{\"action\":\"add\",\"url\":\"  \"}", "install 需要 url"},
      {"{\"action\":\"install\",\"url\":\"https://example.com/a/b\"}", "目前只支持 github.com 的地址"},
      {"{\"action\":\"Destroy\"}", "未知的 action \"Destroy\"，可用：list, read, install, remove"},
      {"[1,2]", "action must be one of list, read, install"},
  };
  // Each case runs through the fixture's tool. "add" is taken as install, so a blank url reports
  // that install needs one.
  for (const auto& c : cases) EXPECT_EQ(run(c.args).error, c.error) << c.args;

  // A tool built without an installer still works for the other actions; only install fails.
  Tool no_installer = MakeSkillTool([this] { return root_; }, policy_, nullptr);
  EXPECT_EQ(no_installer.Run(Context::background(), "{\"action\":\"install\",\"url\":\"x\"}").error->text(),
            "安装功能不可用");
  // With an empty root, list reports the folder as unavailable in its output, while install
  // reports the same thing as an error.
  root_.clear();
  EXPECT_EQ(run("{\"action\":\"list\"}").output, "技能目录不可用。");
  EXPECT_EQ(run("{\"action\":\"install\",\"url\":\"https://github.com/acme/charts\"}").error, "技能目录不可用");
}

}  // namespace

namespace {

// The builtin registration adds both memory and skill. The skill tool finds "lint" under the
// policy's workspace folder.
TEST(ExtensionTools, RegisteredWithTheRegistry) {
  TempDir s;
  s.write("ws/.mirelko/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lint rules\n---\nRun the linter.");
  auto policy = NewPolicy(s.file("ws"));
  auto store = memory::NewStore(s.file("cfg/memory.json"));
  Registry reg(policy, store);
  builtin::RegisterAll(reg);
  ASSERT_TRUE(reg.Get(Context::background(), "memory").has_value());
  auto listed = reg.Resolve(Context::background(), "skill", "{\"action\":\"read\",\"name\":\"lint\"}");
  EXPECT_FALSE(listed.error);
  EXPECT_THAT(listed.output, HasSubstr("Run the linter."));
  auto added = reg.Resolve(Context::background(), "memory", "{\"action\":\"add\",\"text\":\"x\"}");
  EXPECT_FALSE(added.error);
  EXPECT_EQ(store->Count(), 1);

  // Read-only mode keeps both tools visible; the skill tool refuses
  // removal there itself.
  policy->Set(kReadOnly, "ask");
  EXPECT_TRUE(reg.Get(Context::background(), "skill").has_value());
  EXPECT_TRUE(reg.Get(Context::background(), "memory").has_value());

  // A registry made without a store leaves out the memory tool entirely.
  Registry without(policy, nullptr);
  builtin::RegisterAll(without);
  EXPECT_FALSE(without.Get(Context::background(), "memory").has_value());
}

}  // namespace
