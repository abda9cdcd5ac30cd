// Presets, workspace, revealing in the file manager, modes.
#include "app_fixture.hpp"
#include "platform/reveal.hpp"
#include "support/platform_only.hpp"
#include "util/paths.hpp"

namespace quorrin::app::test {
namespace {

class PermissionsTest : public AppTest {
 protected:
  // Each test begins with the app already started by the base fixture.
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
};

TEST_F(PermissionsTest, SetPermissionIsForThisRunOnly) {
  // "auto" sets the shared policy to danger-full-access with ask approval, for this run only: the
  // prefs file is never created.
  auto r = call("SetPermission", Json::array({"auto"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["current"]["id"], "auto");
  EXPECT_EQ(policy_->Sandbox(), "danger-full-access");
  EXPECT_EQ(policy_->Approval(), "ask");
  EXPECT_FALSE(fs::exists(prefs_path())) << "nothing saved";
  r = call("SetPermission", Json::array({"read-only"}));
  EXPECT_EQ(r.value["current"]["id"], "read-only");
  // The read-only preset turns the shell off.
  EXPECT_EQ(call("ShellEnabled").value, false);
  // A pair set some other way shows as the custom row.
  policy_->Set("workspace-write", "never");
  auto snap = call("Permissions").value;
  EXPECT_EQ(snap["current"]["id"], "custom");
  EXPECT_EQ(snap["current"]["sandbox"], "workspace-write");
  EXPECT_EQ(snap["current"]["approval"], "never");
  EXPECT_EQ(app_->Permissions().current.id, "custom");
}

TEST_F(PermissionsTest, DefaultPreset) {
  auto r = call("SetDefaultPermission", Json::array({"auto"}));
  ASSERT_FALSE(r.ok());
  // "auto" cannot become the default, and an unknown id is quoted back with its inner quote
  // escaped.
  EXPECT_EQ(*r.rejection, "Auto review 只能用于当前会话");
  r = call("SetDefaultPermission", Json::array({"x\"y"}));
  EXPECT_EQ(*r.rejection, "未知的权限预设 \"x\\\"y\"");
  r = call("SetDefaultPermission", Json::array({"read-only"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["default"], "read-only");
  // Setting the default writes defaultPreset but leaves the running preset at workspace-write.
  EXPECT_EQ(r.value["current"]["id"], "workspace-write");
  EXPECT_EQ(prefs_json()["defaultPreset"], "read-only");
  // The next start applies it.
  auto policy = tools::NewPolicy("/");
  App next(policy);
  next.startup(std::make_shared<HeadlessHost>());
  next.WaitBackground();
  EXPECT_EQ(policy->Sandbox(), "read-only");
  EXPECT_EQ(policy->Workspace(), workspace_);
}

// The option is kept per preset: on by default for workspace-write, off for read-only, and each
// change is saved under the preset it was made in.
TEST_F(PermissionsTest, ReadOnlyOptionIsASettingOfEachPreset) {
  EXPECT_TRUE(app_->Permissions().readOnlyWithoutAsking) << "on by default in workspace-write";
  EXPECT_FALSE(call("SetReadOnlyWithoutAsking", Json::array({false})).value["readOnlyWithoutAsking"]);
  ASSERT_TRUE(call("SetPermission", Json::array({"read-only"})).ok());
  EXPECT_FALSE(app_->Permissions().readOnlyWithoutAsking) << "off by default in read-only";
  EXPECT_TRUE(call("SetReadOnlyWithoutAsking", Json::array({true})).value["readOnlyWithoutAsking"]);
  EXPECT_EQ(prefs_json()["readOnlyWithoutAsking"].dump(),
            R"([{"preset":"read-only","on":true},{"preset":"workspace-write","on":false}])");
  // The next start keeps both, whichever preset it starts in.
  auto policy = tools::NewPolicy(workspace_);
  App next(policy);
  next.startup(std::make_shared<HeadlessHost>());
  next.WaitBackground();
  // The next start enters workspace-write with its saved false; switching to read-only brings back
  // that preset's saved true.
  EXPECT_EQ(next.Permissions().current.id, "workspace-write");
  EXPECT_FALSE(next.Permissions().readOnlyWithoutAsking);
  ASSERT_FALSE(next.SetPermission("read-only").error);
  EXPECT_TRUE(next.Permissions().readOnlyWithoutAsking);
}

TEST_F(PermissionsTest, Workspace) {
  std::string other = paths::clean(tmp_.file("other"));
  fs::create_directories(other);
  auto r = call("SetWorkspace", Json::array({other}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["workspace"], other);
  EXPECT_EQ(prefs_json()["workspace"], other);

  write_text(other + "/file.txt", "x");
  r = call("SetWorkspace", Json::array({other + "/file.txt"}));
  ASSERT_FALSE(r.ok());
  // A file is refused with the path cleaned in the message, and the policy keeps the folder set
  // before.
  EXPECT_EQ(*r.rejection, "工作目录无效：workspace " + paths::clean(other + "/file.txt") + ": invalid argument");
  EXPECT_EQ(policy_->Workspace(), other);

  // The dialog: cancelled changes nothing; an error comes back as it is; a
  // choice is applied.
  auto before = read_text(prefs_path());
  // With no answer scripted the dialog counts as cancelled: the current workspace is returned and
  // is also the dialog's starting folder.
  r = call("PickWorkspace");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["workspace"], other);
  ASSERT_EQ(host_->Dialogs().size(), 1u);
  EXPECT_EQ(host_->Dialogs()[0].default_dir, other);
  EXPECT_EQ(host_->Dialogs()[0].title, "选择工作目录");
  EXPECT_TRUE(host_->Dialogs()[0].can_create);
  host_->ScriptDialog(fail("dialog broke"));
  EXPECT_EQ(*call("PickWorkspace").rejection, "dialog broke");
  // The prefs file stays byte-for-byte the same after the failed pick.
  EXPECT_EQ(read_text(prefs_path()), before);
  host_->ScriptDialog(workspace_);
  EXPECT_EQ(call("PickWorkspace").value["workspace"], workspace_);
  EXPECT_EQ(prefs_json()["workspace"], workspace_);

  // This App was never started with a host, so it has no dialog to open.
  App headless(tools::NewPolicy(workspace_));
  EXPECT_EQ(headless.PickWorkspace().error->text(), "当前环境不支持目录选择");
}

// Fake file-manager programs that record their arguments.
class RevealTest : public PermissionsTest {
 protected:
  // PATH holds only the fakes' folder. QUORRIN_EXPLORER_LOG tells the Windows fake where to record
  // its calls.
  void SetUp() override {
    PermissionsTest::SetUp();
    bin_ = tmp_.file("bin");
    fs::create_directories(bin_);
    // Only the fakes are found: no real file manager opens during tests.
    path_.emplace("PATH", bin_);
    log_.emplace("QUORRIN_EXPLORER_LOG", tmp_.file("calls"));
  }
  void TearDown() override {
    // Reveals run in the background, so they are awaited before PATH is restored; a late launch
    // could otherwise find a real program.
    platform::waitForReveals();
    log_.reset();
    path_.reset();
    PermissionsTest::TearDown();
  }
  // A shell script on POSIX; Explorer's stand-in (which knows its log from
  // the environment) on Windows.
  void fake(const std::string& name, int exit_code) {
    std::string path = bin_ + "/" + name;
#ifdef QUORRIN_FAKE_EXPLORER
    (void)exit_code;
    fs::copy_file(QUORRIN_FAKE_EXPLORER, path, fs::copy_options::overwrite_existing);
#else
    // The script appends its own name, then each argument on its own line, to the calls log and
    // exits with the given code; the mode makes it executable.
    write_text(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> " + tmp_.file("calls") + "\nexit " +
                         std::to_string(exit_code) + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
#endif
  }
  // Waits until the recorded calls contain `needle`.
  std::string calls_containing(const std::string& needle) {
    // Launches are asynchronous, so the log is polled up to 200 times 20 ms apart (about 4 s). On
    // timeout the last content is returned so that the failing expectation can print it.
    for (int i = 0; i < 200; ++i) {
      std::string c = read_text(tmp_.file("calls"));
      if (c.find(needle) != std::string::npos) return c;
      std::this_thread::sleep_for(20ms);
    }
    return read_text(tmp_.file("calls"));
  }
  std::string bin_;
  std::optional<quorrin::test::ScopedEnv> path_, log_;
};

TEST_F(RevealTest, DirectoryFileAndFallback) {
  QUORRIN_POSIX_ONLY("xdg-open and the file manager's D-Bus interface; Explorer has its own case");
  fake("xdg-open", 0);
  // Opening the workspace runs xdg-open with the folder as its one argument.
  ASSERT_TRUE(call("OpenWorkspace").ok());
  EXPECT_NE(calls_containing("xdg-open\n" + workspace_ + "\n").find("xdg-open\n" + workspace_), std::string::npos);

  // A file: the file manager is asked over D-Bus to select it.
  fake("gdbus", 0);
  write_text(workspace_ + "/a b,c.txt", "x");
  ASSERT_TRUE(call("RevealInExplorer", Json::array({"a b,c.txt"})).ok());
  std::string calls = calls_containing("ShowItems");
  // The file URI percent-encodes the space as %20 and the comma as %2C.
  EXPECT_NE(calls.find("['file://" + workspace_ + "/a%20b%2Cc.txt']"), std::string::npos) << calls;

  // No file manager on the bus: the folder is opened instead.
  fs::remove(tmp_.file("calls"));
  fake("gdbus", 1);
  write_text(workspace_ + "/sub/f.txt", "x");
  ASSERT_TRUE(call("RevealInExplorer", Json::array({"sub/f.txt"})).ok());
  calls = calls_containing("xdg-open");
  // gdbus exiting with 1 counts as no file manager, and the file's containing folder "sub" is
  // opened instead.
  EXPECT_NE(calls.find("xdg-open\n" + workspace_ + "/sub\n"), std::string::npos) << calls;
}

TEST_F(RevealTest, ExplorerOpensFoldersAndSelectsFiles) {
  QUORRIN_WINDOWS_ONLY("Explorer is the file manager of Windows");
  fake("explorer.exe", 1);
  // Explorer's exit code of 1 is its success: the call succeeds.
  ASSERT_TRUE(call("OpenWorkspace").ok());
  EXPECT_NE(calls_containing("explorer\n" + workspace_ + "\n").find("explorer\n" + workspace_ + "\n"),
            std::string::npos)
      << read_text(tmp_.file("calls"));

  // A file (with a space and a comma, which Explorer's own parser would
  // split on were it not quoted): selected in its folder.
  write_text(workspace_ + "/sub/a b,c.txt", "x");
  ASSERT_TRUE(call("RevealInExplorer", Json::array({"sub/a b,c.txt"})).ok());
  // "/select," and the full path are recorded as separate arguments.
  std::string want = "explorer\n/select,\n" + in_workspace("sub/a b,c.txt") + "\n";
  EXPECT_NE(calls_containing(want).find(want), std::string::npos) << read_text(tmp_.file("calls"));
}

TEST_F(RevealTest, RevealSkillsCreatesTheRoot) {
  fake(::quorrin::test::OnWindows() ? "explorer.exe" : "xdg-open", 0);
  std::string root = workspace_ + "/.mirelko/skills";
  // The root must not exist yet, so the test shows that RevealSkills creates it before opening it.
  ASSERT_FALSE(fs::exists(root));
  ASSERT_TRUE(call("RevealSkills").ok());
  EXPECT_TRUE(fs::is_directory(root));
  std::string want = (::quorrin::test::OnWindows() ? "explorer\n" : "xdg-open\n") + paths::clean(root) + "\n";
  EXPECT_NE(calls_containing(want).find(want), std::string::npos) << read_text(tmp_.file("calls"));
}

TEST_F(RevealTest, Failures) {
  EXPECT_EQ(*call("RevealInExplorer", Json::array({"  "})).rejection, "路径为空");
  // The configuration folder lies outside the workspace, so the sandbox refuses it.
  auto outside = call("RevealInExplorer", Json::array({config_.path()}));
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.rejection->find("沙箱策略拒绝"), std::string::npos) << *outside.rejection;
  auto missing = call("RevealInExplorer", Json::array({"nope"}));
  EXPECT_EQ(*missing.rejection,
            "无法访问 " + in_workspace("nope") + "：stat " + in_workspace("nope") + ": No such file or directory");
  // No file manager at all.
  auto none = call("RevealInExplorer", Json::array({"."}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.rejection->rfind("无法打开文件管理器：", 0), 0u) << *none.rejection;
}

}  // namespace
}  // namespace quorrin::app::test
