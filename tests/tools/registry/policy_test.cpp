/*
 * Tests for Policy, which holds the workspace, sandbox mode and approval setting. CheckPath trims
 * a path, makes it absolute against the workspace, and folds "." and ".." lexically. It then
 * confines the result to the workspace unless the mode is full access. Symbolic links that lead
 * outside are refused, while the lexical path is returned for accepted ones. ConfineLexically is
 * tested for both path styles on any host, and Allows and ShellDir are checked per mode.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/native_path.hpp"
#include "support/temp_dir.hpp"
#include "tools/policy.hpp"
#include "util/paths.hpp"
#include "support/platform_only.hpp"

namespace quorrin::tools {
namespace {

namespace fs = std::filesystem;
using test::Native;

TEST(Policy, DefaultsToWorkingDirectory) {
  // An empty workspace falls back to the current directory, with "workspace-write" and "ask" as
  // defaults.
  Policy p("");
  EXPECT_EQ(p.Workspace(), *paths::cwd());
  EXPECT_EQ(p.Sandbox(), "workspace-write");
  EXPECT_EQ(p.Approval(), "ask");
  // The workspace is normalised lexically: "/w/./a/../b" becomes "/w/b".
  Policy q(Native("/w/./a/../b"));
  EXPECT_EQ(q.Workspace(), Native("/w/b"));
}

// Cases include a path with surrounding blanks, which is trimmed; "..foo", which is a name and not
// a parent step; and "/w2/x", which shares the text "/w" but not a whole component. Read-only and
// unknown modes refuse even paths outside nothing but the filesystem root, and full access accepts
// anything.
TEST(Policy, CheckPathLexical) {
  struct Case {
    std::string mode, path;
    std::string want;  // the absolute path, returned or refused
    bool ok;
  } cases[] = {
      {"workspace-write", "src/a.go", "/w/src/a.go", true},
      {"workspace-write", "  src/a.go ", "/w/src/a.go", true},
      {"workspace-write", ".", "/w", true},
      {"workspace-write", "/w", "/w", true},
      {"workspace-write", "..foo", "/w/..foo", true},
      {"workspace-write", "../x", "/x", false},
      {"workspace-write", "/w2/x", "/w2/x", false},
      {"read-only", "/etc/passwd", "/etc/passwd", false},
      {"something-else", "/etc/passwd", "/etc/passwd", false},
      {"danger-full-access", "/etc/passwd", "/etc/passwd", true},
      {"danger-full-access", "../x", "/x", true},
  };
  // Written once in POSIX spelling; on Windows the same cases under C:\.
  for (const auto& c : cases) {
    // Native rewrites the POSIX spelling into the host's own form.
    Policy p(Native("/w"));
    p.Set(c.mode, "ask");
    auto r = p.CheckPath(Native(c.path));
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().text();
      EXPECT_EQ(*r, Native(c.want));
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      // The refusal names the absolute path and the workspace, both in host spelling.
      EXPECT_EQ(r.error().text(), "沙箱策略拒绝：" + Native(c.want) + " 不在工作区 " + Native("/w") + " 内");
      EXPECT_TRUE(r.error().is(ErrSandboxDenied));
    }
  }
}

// The confinement rule for both systems' paths, whichever system runs it.
TEST(Policy, ConfineLexicallyBothStyles) {
  using paths::PathStyle;
  // Fragments that tell the two refusals apart: a path outside the workspace, and a path on
  // another volume.
  const std::string outside = "不在工作区", volume = "不在同一卷";
  struct Case {
    PathStyle style;
    std::string ws, abs;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {PathStyle::Windows, "C:\\w", "C:\\w\\src\\a.go", ""},
      {PathStyle::Windows, "C:\\w", "C:\\w", ""},
      {PathStyle::Windows, "C:\\w", "c:\\W\\Src\\a.go", ""},
      {PathStyle::Windows, "C:\\w", "C:\\w\\..foo", ""},
      {PathStyle::Windows, "C:\\w", "C:\\x", outside},
      {PathStyle::Windows, "C:\\w", "C:\\w2\\x", outside},
      {PathStyle::Windows, "C:\\w", "D:\\w\\x", volume},
      {PathStyle::Windows, "C:\\w", "\\\\srv\\share\\w", volume},
      {PathStyle::Windows, "\\\\srv\\share\\w", "\\\\SRV\\Share\\w\\a", ""},
      {PathStyle::Windows, "", "C:\\x", volume},
      {PathStyle::Posix, "/w", "/w/src/a.go", ""},
      {PathStyle::Posix, "/w", "/W/src", outside},
      {PathStyle::Posix, "/w", "/w2/x", outside},
      {PathStyle::Posix, "/w", "/w/..foo", ""},
      {PathStyle::Posix, "", "/x", volume},
  };
  for (const auto& c : cases) {
    auto st = ConfineLexically(c.abs, c.ws, c.style);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.has_value()) << c.ws << " / " << c.abs << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.ws << " / " << c.abs;
    EXPECT_TRUE(st.error().is(ErrSandboxDenied));
    EXPECT_NE(st.error().text().find(c.refusal), std::string::npos) << st.error().text();
    // Every refusal starts with the fixed prefix followed by the absolute path and a space.
    EXPECT_EQ(st.error().text().rfind("沙箱策略拒绝：" + c.abs + " ", 0), 0u) << st.error().text();
  }
}

TEST(Policy, SymlinkLeadingOutsideIsRefused) {
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  test::TempDir tmp("qt_policy_");
  fs::path root = tmp.path();
  fs::create_directories(root / "ws" / "sub");
  fs::create_directories(root / "outside");
  { std::ofstream(root / "outside" / "secret.txt") << "s"; }
  // "link" leads out of the workspace and "inner" leads to a directory inside it.
  fs::create_symlink(root / "outside", root / "ws" / "link");
  fs::create_symlink(root / "ws" / "sub", root / "ws" / "inner");
  Policy p((root / "ws").string());
  // A link leading outside is refused whether the final name exists, is the link itself, or is yet
  // to be created.
  for (std::string bad : {"link/secret.txt", "link", "link/new-file.txt"}) {
    auto r = p.CheckPath(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().is(ErrSandboxDenied));
  }
  auto inner = p.CheckPath("inner/x.txt");
  ASSERT_TRUE(inner.has_value());
  // The path through an inner link is accepted and returned as spelled, not resolved.
  EXPECT_EQ(*inner, (root / "ws" / "inner" / "x.txt").string());  // lexical path returned
  // Missing intermediate directories are no reason to refuse.
  EXPECT_TRUE(p.CheckPath("not/yet/created.txt").has_value());
  p.Set("danger-full-access", "never");
  EXPECT_TRUE(p.CheckPath("link/secret.txt").has_value());
  // A workspace that is itself reached through a link still works.
  fs::create_symlink(root / "ws", root / "ws-link");
  // The workspace itself is a link; paths inside it still pass, and the outward link under it is
  // still refused.
  Policy q((root / "ws-link").string());
  EXPECT_TRUE(q.CheckPath("sub/a").has_value());
  EXPECT_FALSE(q.CheckPath("link/secret.txt").has_value());
  fs::remove_all(root);
}

// Read-only hides shell, write and run_tests but allows other names, including unlisted ones. An
// unknown mode does not hide shell. The shell runs in the workspace except under full access,
// where it runs in the current directory.
TEST(Policy, AllowsAndShellDir) {
  Policy p(Native("/w"));
  p.Set("read-only", "ask");
  EXPECT_FALSE(p.Allows("shell"));
  EXPECT_FALSE(p.Allows("write"));
  EXPECT_FALSE(p.Allows("run_tests"));
  EXPECT_TRUE(p.Allows("read"));
  EXPECT_TRUE(p.Allows("memory"));
  EXPECT_TRUE(p.Allows("mcp_everything_echo"));
  EXPECT_EQ(p.ShellDir(), Native("/w"));
  p.Set("bogus", "ask");
  EXPECT_TRUE(p.Allows("shell"));
  p.Set("danger-full-access", "never");
  EXPECT_EQ(p.ShellDir(), *paths::cwd());
}

}  // namespace
}  // namespace quorrin::tools
