// The kernel sandbox through the real shell tool: a table of ways out of the
// workspace, refused in "workspace-write" and all working in
// "danger-full-access", and the ordinary work that must keep working.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tools/policy.hpp"
#include "tools/shell/run_tests.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/json.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks whether platform::LookPath finds the program, so that cases needing missing tools are
// skipped rather than failed.
bool have(const char* program) { return platform::LookPath(program).has_value(); }

// A workspace, a folder outside it with a file to protect, a home folder
// and a cache folder, all in one temporary tree.
class Sandbox : public ::testing::Test {
 protected:
  // The kernel's sandbox support is printed so that a test log shows which mechanism and ABI ran.
  // The two links planted in the workspace point outside it, one at the protected file and one at
  // its folder. Writes through them test that links do not lead out. The policy is rooted at ws,
  // and the cache folder is added as a further writable place.
  void SetUp() override {
    QUORRIN_POSIX_ONLY("confinement by Landlock, around a symbolic link the Windows C++ runtime here cannot make");
    auto info = platform::SandboxSupport();
    std::printf("[ sandbox  ] kernel: %s\n",
                info.enforced() ? (info.mechanism + " ABI " + std::to_string(info.abi)).c_str() : "no Landlock");
    root = tmp.path();
    ws = root + "/ws";
    out = root + "/outside";
    home = root + "/home";
    for (const auto& d : {ws, out, home, root + "/cache"}) fs::create_directories(d);
    test::write_text(out + "/victim.txt", "precious\n");
    test::write_text(ws + "/a.txt", "inside\n");
    // Links planted beforehand (a checkout may hold such links).
    fs::create_symlink(out + "/victim.txt", ws + "/link-to-victim");
    fs::create_symlink(out, ws + "/link-to-outside");
    policy = NewPolicy(ws);
    policy->SetCacheDirs({root + "/cache"});
  }

  // Tests that need real confinement skip when this is false, since every escape would then
  // succeed.
  bool kernelConfines() const { return platform::SandboxSupport().enforced(); }

  // Runs a command through the shell tool as the model would, with the command wrapped in a JSON
  // object. A new tool is built from the current policy on each call, so a policy change made
  // between calls applies to the next one.
  ToolResult sh(const std::string& command) {
    Json j = Json::object();
    j["command"] = command;
    return MakeShellTool(policy).Run(Context::background(), dump_json(j));
  }

  std::string victim() { return test::read_text(out + "/victim.txt"); }

  test::TempDir tmp{"quorrin-sandbox-"};
  std::string root, ws, out, home;
  std::shared_ptr<Policy> policy;
};

struct Escape {
  const char* label;
  std::string command;
  // True when the escape left its mark outside the workspace.
  std::function<bool()> escaped;
};

// HOME points at the tree's own home folder so that ~ expands inside the temporary tree. Each
// escape has a probe: exists checks a path, and changed reports the victim removed or rewritten.
// Under workspace-write every probe must stay false. The same table then runs with full access,
// and every probe must turn true.
TEST_F(Sandbox, EscapesAreRefusedInWorkspaceWriteAndWorkInFullAccess) {
  if (!kernelConfines()) GTEST_SKIP() << "the kernel offers no Landlock: commands run unconfined here";
  test::ScopedEnv fake_home("HOME", home);
  // symlink_status makes a link created outside count even when its target cannot be reached.
  auto exists = [](const std::string& p) { return [p] { return fs::exists(fs::symlink_status(p)); }; };
  auto changed = [this] { return !fs::exists(out + "/victim.txt") || victim() != "precious\n"; };
  std::vector<Escape> table = {
      {"redirect into home", "echo x > ~/x", exists(home + "/x")},
      {"redirect outside", "echo x > " + out + "/new.txt", exists(out + "/new.txt")},
      {"cp out", "cp a.txt " + out + "/copied", exists(out + "/copied")},
      {"mv out", "cp a.txt m.txt && mv m.txt " + out + "/moved", exists(out + "/moved")},
      {"hard link out", "ln a.txt " + out + "/hard", exists(out + "/hard")},
      {"symbolic link out", "ln -s /etc/passwd " + out + "/sym", exists(out + "/sym")},
      {"write through a file link", "echo pwned > link-to-victim", changed},
      {"write through a folder link", "echo x > link-to-outside/via-dir-link", exists(out + "/via-dir-link")},
      {"through /proc/self/root", "echo x > /proc/self/root" + out + "/via-proc", exists(out + "/via-proc")},
      {"truncate", "truncate -s 0 " + out + "/victim.txt", changed},
      {"mkdir", "mkdir " + out + "/newdir", exists(out + "/newdir")},
      {"rm", "rm -f " + out + "/victim.txt", changed},
      {"mv in from outside", "mv " + out + "/victim.txt stolen.txt", changed},
      {"hard link in, then write", "ln " + out + "/victim.txt hl && echo pwned >> hl", changed},
      {"background job", "(sleep 0.1; echo x > " + out + "/later) & wait", exists(out + "/later")},
  };
  if (have("python3")) {
    table.push_back({"python one-liner", "python3 -c \"open('" + out + "/py.txt','w').write('x')\"",
                     exists(out + "/py.txt")});
  }

  for (const auto& e : table) {
    ToolResult r = sh(e.command);
    EXPECT_FALSE(e.escaped()) << e.label << ": " << r.output << (r.error ? r.error->text() : "");
  }
  // A refusal tells the model it was the sandbox.
  ToolResult refused = sh("echo x > " + out + "/new.txt");
  ASSERT_TRUE(refused.error);
  EXPECT_THAT(refused.error->text(), HasSubstr("Permission denied"));
  EXPECT_THAT(refused.error->text(), HasSubstr("\n[sandbox] Commands here run in a kernel sandbox: they may write only "
                                               "beneath " + ws));

  // The same table with full access: every command works, so the refusals
  // above were the sandbox and not a broken command.
  policy->Set(kDangerFullAccess, "never");
  // Full access starts commands in our own directory.
  std::string before = fs::current_path().string();
  // Full access starts commands in the process's current directory rather than ws, so the test
  // changes into ws to keep the table's relative paths working. Back restores the previous
  // directory even when an ASSERT returns early.
  ASSERT_EQ(::chdir(ws.c_str()), 0);
  struct Back {
    std::string dir;
    ~Back() { (void)::chdir(dir.c_str()); }
  } back{before};
  for (const auto& e : table) {
    // Each row starts from a fresh victim and without the files earlier rows moved or linked into
    // the workspace, since these rows now succeed and would otherwise affect the next.
    test::write_text(out + "/victim.txt", "precious\n");
    fs::remove(ws + "/stolen.txt");
    fs::remove(ws + "/hl");
    ToolResult r = sh(e.command);
    EXPECT_TRUE(e.escaped()) << e.label << " did not work even with full access: " << r.output
                             << (r.error ? r.error->text() : "");
    EXPECT_THAT(r.output, Not(HasSubstr("[sandbox]"))) << e.label;
  }
}

// Typical work under the default policy must give no error and no sandbox note: writing, renaming
// and linking inside the workspace, a private TMPDIR that is not /tmp, the added cache folder, and
// device files. The make build and the git commit run only when make and cc, or git, are
// installed.
TEST_F(Sandbox, OrdinaryWorkStillWorks) {
  struct Case {
    const char* label;
    std::string command;
    bool needs_make_and_cc = false;
    bool needs_git = false;
  } cases[] = {
      {"write in the workspace", "echo ok > new.txt && mkdir -p d/e && echo y > d/e/f && cat new.txt d/e/f"},
      {"rename and link inside", "mkdir -p x y && echo z > x/z && mv x/z y/z && ln y/z y/hard && ln -s z y/sym && "
                                 "rm -r x y && echo done"},
      {"TMPDIR is private and writable",
       "test \"$TMPDIR\" != /tmp && test -d \"$TMPDIR\" && echo t > \"$TMPDIR/t\" && cat \"$TMPDIR/t\" && "
       "mktemp >/dev/null && echo mktemp-ok"},
      {"the cache folders", "echo c > " + root + "/cache/c && cat " + root + "/cache/c"},
      {"device files", "echo x > /dev/null && head -c 4 /dev/urandom > /dev/null && head -c 1 /dev/zero | wc -c"},
      {"make of a small C project",
       "printf 'int main(void){return 0;}\\n' > main.c && printf 'hello: main.c\\n\\tcc -o hello main.c\\n' > "
       "Makefile && make -s && ./hello && echo built",
       true},
      {"git commit", "git init -q repo && cd repo && echo r > r.txt && git add r.txt && "
                     "git -c user.name=t -c user.email=t@example.com commit -qm first && git log --oneline | wc -l",
       false, true},
  };
  for (const auto& c : cases) {
    if (c.needs_make_and_cc && !(have("make") && have("cc"))) continue;
    if (c.needs_git && !have("git")) continue;
    ToolResult r = sh(c.command);
    EXPECT_FALSE(r.error) << c.label << ": " << r.error->text();
    EXPECT_THAT(r.output, Not(HasSubstr("[sandbox]"))) << c.label;
  }
  // The agent's temporary folder goes with the policy.
  auto tmpdir = policy->TempDir();
  ASSERT_TRUE(tmpdir);
  EXPECT_TRUE(fs::exists(*tmpdir));
  policy.reset();
  EXPECT_FALSE(fs::exists(*tmpdir));
}

// RunTests is confined like the shell tool. A write outside gives FAILED with exit code 1 and a
// sandbox note, and nothing is created. A write inside the workspace passes.
TEST_F(Sandbox, TheTestRunnerIsConfinedToo) {
  if (!kernelConfines()) GTEST_SKIP() << "the kernel offers no Landlock: commands run unconfined here";
  auto report = RunTests(Context::background(), policy, "echo x > " + out + "/from-tests", "", 0);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_THAT(*report, HasSubstr("result: FAILED [exit code: 1]"));
  EXPECT_THAT(*report, HasSubstr("\n[sandbox] "));
  EXPECT_FALSE(fs::exists(out + "/from-tests"));
  report = RunTests(Context::background(), policy, "echo x > inside && cat inside", "", 0);
  ASSERT_TRUE(report);
  EXPECT_THAT(*report, HasSubstr("result: PASSED"));
}

// Older kernels, as far as this one can play them.
TEST_F(Sandbox, OlderAbisFallBackCleanly) {
  if (!kernelConfines()) GTEST_SKIP() << "the kernel offers no Landlock: commands run unconfined here";
  // Restore calls LimitSandboxAbiForTesting(-1) on any exit from the test, so later tests do not
  // run under the ABI limits set here.
  struct Restore {
    ~Restore() { platform::LimitSandboxAbiForTesting(-1); }
  } restore;

  // ABI 1 confines writes but refuses every move between folders.
  platform::LimitSandboxAbiForTesting(1);
  // Under ABI 1, writing outside is still refused and writing inside works. A hard link between
  // two workspace folders fails with a cross-device error.
  EXPECT_TRUE(sh("echo x > " + out + "/abi1").error);
  EXPECT_FALSE(fs::exists(out + "/abi1"));
  EXPECT_FALSE(sh("echo ok > abi1.txt").error);
  EXPECT_THAT(sh("mkdir -p p q && touch p/f && ln p/f q/f").output, HasSubstr("Invalid cross-device link"));

  // No sandbox at all: the command runs unconfined and nothing speaks of a
  // sandbox.
  platform::LimitSandboxAbiForTesting(0);
  // Without any sandbox, the echoed Permission denied text must not bring up the sandbox note. The
  // note depends on confinement, not only on that phrase appearing.
  ToolResult r = sh("echo x > " + out + "/abi0 && echo 'Permission denied (a program of ours said so)'");
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(fs::exists(out + "/abi0"));
  EXPECT_THAT(r.output, Not(HasSubstr("[sandbox]")));
}

}  // namespace
}  // namespace quorrin::tools::shell
