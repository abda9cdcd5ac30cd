/*
 * Tests how GitHub source addresses are parsed and how the Installer fetches and unpacks skills,
 * against a FakeGitHub that serves tree listings and tar.gz archives. The fixture points the
 * installer's Hosts at the fake and records progress lines. Its install() helper parses an address
 * and installs under a temporary skills root. The tests check which requests are made, which files
 * land on disk, that nothing escapes the root, and the exact error text of each failure. A last
 * test calls extract directly to check prefix matching and the size cap.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "skills/fake_github.hpp"
#include "skills/install.hpp"
#include "support/native_path.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "support/platform_only.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::skills;
using quorrin::testing::FakeGitHub;
using quorrin::testing::make_targz;
using quorrin::test::TempDir;
using quorrin::testing::TarEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Each case gives either the expected parts or the exact error. The checks show several rules:
// whitespace is trimmed; a trailing slash, a ".git" suffix and a final "/SKILL.md" are dropped;
// the host must be lower-case github.com over http, https or no scheme; and "tree" with nothing
// after it is read as a path, not as a ref marker.
TEST(SkillSourceParse, Addresses) {
  struct Case {
    std::string in;
    std::string owner, repo, ref, path, error;
  } cases[] = {
      {"https://github.com/acme/skills/tree/dev/skills/pdf", "acme", "skills", "dev", "skills/pdf", ""},
      {"  github.com/acme/skills/blob/dev/skills/pdf/SKILL.md/ ", "acme", "skills", "dev", "skills/pdf", ""},
      {"http://github.com/acme/one.git", "acme", "one", "", "", ""},
      {"github.com/acme/one/sub/dir", "acme", "one", "", "sub/dir", ""},
      {"github.com/acme/one/tree", "acme", "one", "", "tree", ""},
      {"https://gitlab.com/acme/x", "", "", "", "", "目前只支持 github.com 的地址"},
      {"https://GitHub.com/acme/x", "", "", "", "", "目前只支持 github.com 的地址"},
      {"ftp://github.com/acme/x", "", "", "", "", "目前只支持 github.com 的地址"},
      {"https://github.com/acme", "", "", "", "", "地址里没有仓库信息"},
      {"https://github.com/", "", "", "", "", "目前只支持 github.com 的地址"},
      {"github.com/acme/", "", "", "", "", "地址里没有仓库信息"},
  };
  for (const auto& c : cases) {
    auto r = ParseSource(c.in);
    // An empty error field means the case must parse.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.error) << c.in;
      continue;
    }
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->Owner, c.owner) << c.in;
    EXPECT_EQ(r->Repo, c.repo) << c.in;
    EXPECT_EQ(r->Ref, c.ref) << c.in;
    EXPECT_EQ(r->Path, c.path) << c.in;
    // Raw is the trimmed input as given, not an address rebuilt from the parts.
    EXPECT_EQ(r->Raw, trim(c.in)) << c.in;
  }
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hosts sends every request to the fake. OnProgress collects each line so tests can compare
    // the whole sequence.
    installer_.Hosts = gh_.hosts();
    installer_.OnProgress = [this](const std::string& line) { progress_.push_back(line); };
  }
  // A parse failure is returned unchanged, so tests see ParseSource's own message.
  Result<Skill> install(const std::string& url) {
    auto src = ParseSource(url);
    if (!src) return fail(src.error());
    return installer_.Install(Context::background(), root(), *src);
  }
  // In the system's spelling, as the application gives it.
  std::string root() const { return test::Native(scratch_.file("ws/.mirelko/skills")); }
  // An unreadable file reads as "<missing>", so a failed comparison shows a value instead of
  // throwing.
  std::string read(const std::string& p) { return read_file(p).value_or("<missing>"); }

  FakeGitHub gh_;
  Installer installer_;
  TempDir scratch_;
  std::vector<std::string> progress_;
};

// "repo-dev/" plays the top folder the archive wraps around the repository. pdf-extra shares the
// text prefix "skills/pdf", which checks that the match ends at a whole path component.
std::vector<TarEntry> two_skill_repo() {
  return {
      {"repo-dev/", "", "", true},
      {"repo-dev/README.md", "top readme"},
      {"repo-dev/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: PDF work\n---\nUse pdftk."},
      {"repo-dev/skills/pdf/scripts/fill.py", "print('fill')"},
      {"repo-dev/skills/pdf-extra/SKILL.md", "---\nname: not this one\n---\n"},
      {"repo-dev/skills/xlsx/SKILL.md", "---\nname: xlsx\n---\nSheets."},
  };
}

TEST_F(InstallerTest, SeveralSkillsNeedAPathAndThePathInstallsOne) {
  FakeGitHub::Repo r;
  // The tree listing, not the archive, decides how many skills exist. Only skills/pdf and
  // skills/xlsx hold a SKILL.md here, so the error lists exactly those two.
  r.tree_paths = {"README.md", "skills/pdf", "skills/pdf/SKILL.md", "skills/xlsx/SKILL.md"};
  r.archives["main"] = make_targz(two_skill_repo());
  // Both refs serve the same archive, so only the requested URL shows which ref the address
  // selected.
  r.archives["dev"] = r.archives["main"];
  gh_.set_repo("acme/repo", r);

  auto many = install("https://github.com/acme/repo");
  ASSERT_FALSE(many);
  // With no path and two SKILL.md folders, installing stops after the one tree request, made
  // against main because the address names no ref. Nothing is downloaded.
  EXPECT_EQ(many.error().text(), "这个仓库有多个技能，请指明要装哪一个：\n- skills/pdf\n- skills/xlsx");
  EXPECT_THAT(gh_.requests(), ElementsAre("/repos/acme/repo/git/trees/main?1"));
  EXPECT_THAT(gh_.user_agents(), ElementsAre("MirelkoVovazide"));
  EXPECT_THAT(gh_.accepts(), ElementsAre("application/vnd.github+json"));

  auto sk = install("https://github.com/acme/repo/tree/dev/skills/pdf");
  ASSERT_TRUE(sk) << sk.error().text();
  EXPECT_EQ(sk->Name, "pdf");
  EXPECT_EQ(sk->Dir, test::Native(root() + "/pdf"));
  EXPECT_EQ(sk->Source, "https://github.com/acme/repo/tree/dev/skills/pdf");
  // Companion lists the other files relative to the skill folder. The repository's README is not
  // one of them.
  EXPECT_THAT(sk->Companion, ElementsAre("scripts/fill.py"));
  EXPECT_EQ(read(root() + "/pdf/scripts/fill.py"), "print('fill')");
  EXPECT_FALSE(fs::exists(root() + "/pdf-extra"));  // a sibling sharing the prefix stays out
  EXPECT_FALSE(fs::exists(root() + "/pdf/README.md"));
  // The archive is fetched for the ref named in the address.
  EXPECT_EQ(gh_.requests().back(), "/acme/repo/tar.gz/refs/heads/dev");
  EXPECT_THAT(progress_, ElementsAre("下载技能：acme/repo/skills/pdf", "写入文件…"));
  if (!test::OnWindows()) {  // (Windows has no such modes)
    // Installed files get mode 0644, whatever mode the archive carries.
    EXPECT_EQ(fs::status(root() + "/pdf/SKILL.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }

  // Installing again overwrites files of the same name and keeps the rest.
  std::ofstream(root() + "/pdf/local-notes.txt") << "mine";
  // SKILL.md is edited locally so the reinstall can be seen overwriting it, while local-notes.txt
  // has no counterpart in the archive and survives.
  std::ofstream(root() + "/pdf/SKILL.md") << "edited";
  ASSERT_TRUE(install("https://github.com/acme/repo/tree/dev/skills/pdf"));
  EXPECT_EQ(read(root() + "/pdf/local-notes.txt"), "mine");
  EXPECT_THAT(read(root() + "/pdf/SKILL.md"), HasSubstr("description: PDF work"));
}

// With SKILL.md at the repository top, the whole repository is the skill. Its front matter has no
// name, so the name and folder come from the repository, with ".git" stripped. The archive's
// "single-skill-0123abc" folder plays no part in it.
TEST_F(InstallerTest, TopLevelSkillInstallsUnderTheRepositoryName) {
  FakeGitHub::Repo r;
  r.tree_paths = {"SKILL.md", "helper.sh", "docs/guide.md"};
  r.archives["main"] = make_targz({
      {"single-skill-0123abc/SKILL.md", "---\ndescription: One skill at the top\n---\nBody."},
      {"single-skill-0123abc/helper.sh", "echo hi"},
      {"single-skill-0123abc/docs/guide.md", "guide"},
  });
  gh_.set_repo("acme/single-skill", r);
  auto sk = install("github.com/acme/single-skill.git");
  ASSERT_TRUE(sk) << sk.error().text();
  EXPECT_EQ(sk->Name, "single-skill");
  EXPECT_EQ(sk->Dir, test::Native(root() + "/single-skill"));
  EXPECT_EQ(sk->Description, "One skill at the top");
  // Companions come back sorted, with nested paths included.
  EXPECT_THAT(sk->Companion, ElementsAre("docs/guide.md", "helper.sh"));
}

TEST_F(InstallerTest, MaliciousArchivesNeverWriteOutsideTheTarget) {
  // The test is skipped off POSIX.
  QUORRIN_POSIX_ONLY("makes a symbolic link, which the Windows C++ runtime here cannot");
  TempDir outside;
  // Traversal in a top-level skill: the entry climbs out of the target.
  FakeGitHub::Repo r;
  r.tree_paths = {"SKILL.md"};
  // The top-level SKILL.md makes the whole archive the target, so the "../../escape.txt" entry is
  // inside the selection yet points outside the root.
  r.archives["main"] = make_targz({
      {"evil-main/SKILL.md", "---\nname: evil\n---\n"},
      {"../../escape.txt", "pwned"},
  });
  gh_.set_repo("acme/evil", r);
  auto trav = install("https://github.com/acme/evil");
  ASSERT_FALSE(trav);
  // One bad entry fails the whole install, and the message names that entry.
  EXPECT_EQ(trav.error().text(), "归档里的路径越界：../../escape.txt");
  EXPECT_FALSE(fs::exists(root() + "/../escape.txt"));
  EXPECT_FALSE(fs::exists(scratch_.file("ws/.mirelko/escape.txt")));

  // Symbolic and hard links in the archive are never created, so a file
  // "through" a link lands in a plain directory inside the target.
  FakeGitHub::Repo l;
  // "out" is a symbolic-link entry aimed at a real outside folder, and "out/planted.txt" tries to
  // write through it. "hard" is a hard-link entry.
  l.archives["main"] = make_targz({
      {"links-main/skills/s/SKILL.md", "---\nname: s\n---\n"},
      {"links-main/skills/s/out", "", outside.path()},
      {"links-main/skills/s/out/planted.txt", "x"},
      {"links-main/skills/s/hard", "", "/etc/passwd", false, true},
  });
  gh_.set_repo("acme/links", l);
  auto sk = install("https://github.com/acme/links/tree/main/skills/s");
  ASSERT_TRUE(sk) << sk.error().text();
  EXPECT_FALSE(fs::is_symlink(root() + "/s/out"));
  // The link was not created, so planted.txt went into an ordinary "out" folder under the skill.
  EXPECT_TRUE(fs::is_regular_file(root() + "/s/out/planted.txt"));
  EXPECT_FALSE(fs::exists(root() + "/s/hard"));
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A link already on disk inside the target is not followed either.
  fs::remove_all(root() + "/s/out");
  // This time the link already exists on disk. Writing planted.txt through it is refused with the
  // same out-of-bounds error rather than followed.
  fs::create_directory_symlink(outside.path(), root() + "/s/out");
  auto through = install("https://github.com/acme/links/tree/main/skills/s");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text(), "归档里的路径越界：links-main/skills/s/out/planted.txt");
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A path that climbs out of the repository is refused before downloading.
  auto up = install("https://github.com/acme/links/tree/main/..");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text(), "技能路径无效：\"..\"");
}

TEST_F(InstallerTest, FailuresCarryTheirOwnMessages) {
  FakeGitHub::Repo r;
  r.tree_paths = {"README.md"};
  r.archives["main"] = make_targz({
      {"r-main/README.md", "readme"},
      {"r-main/docs/only.txt", "no skill file here"},
  });
  // This body is not gzip, so the failure comes from the gzip header check.
  r.archives["garbage"] = "this is not gzip";
  std::string noise;
  uint32_t x = 12345;
  // Pseudo-random bytes barely compress, so cutting the compressed archive in half lands inside
  // noise.bin's data. The install then fails while reading the archive.
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string whole = make_targz({{"r-cut/docs/SKILL.md", "x"}, {"r-cut/docs/noise.bin", noise}});
  r.archives["cut"] = whole.substr(0, whole.size() / 2);
  gh_.set_repo("acme/r", r);
  FakeGitHub::Repo broken;
  // The tree listing answers HTTP 500, and badjson's listing has a non-list "tree" field. Both
  // fail before any download.
  broken.tree_status = 500;
  gh_.set_repo("acme/broken", broken);
  FakeGitHub::Repo badjson;
  badjson.tree_body = "{\"tree\": 5}";
  gh_.set_repo("acme/badjson", badjson);

  struct Case {
    std::string url, error;
  } cases[] = {
      {"https://github.com/acme/r", "这个仓库里没有 SKILL.md，不是一个技能仓库"},
      {"https://github.com/acme/broken", "无法列出仓库内容：HTTP 500"},
      {"https://github.com/acme/badjson", "解析仓库内容失败：tree is not a list"},
      {"https://github.com/acme/r/tree/main/skills/missing", "仓库里没有找到 skills/missing 下的文件"},
      {"https://github.com/acme/r/tree/nope/x", "下载失败：HTTP 404（分支 \"nope\" 是否存在？）"},
      {"https://github.com/acme/r/tree/garbage/x", "解压失败：gzip: invalid header"},
      {"https://github.com/acme/r/tree/main/docs",
       "下载的内容不是技能（缺少 SKILL.md）：no SKILL.md in this directory"},
  };
  for (const auto& c : cases) {
    auto sk = install(c.url);
    ASSERT_FALSE(sk) << c.url;
    EXPECT_EQ(sk.error().text(), c.error) << c.url;
  }
  // The non-skill download was removed again.
  EXPECT_FALSE(fs::exists(root() + "/docs"));

  auto cut = install("https://github.com/acme/r/tree/cut/docs");
  ASSERT_FALSE(cut);
  // Only the prefix is checked, since the rest depends on where the cut falls.
  EXPECT_THAT(cut.error().text(), ::testing::StartsWith("读取归档失败："));

  // Nothing listens here: a transport failure.
  Installer down;
  // Both hosts point at a loopback port with nothing listening, so the first request, the tree
  // listing, fails in transport.
  down.Hosts = {"http://127.0.0.1:1", "http://127.0.0.1:1"};
  auto src = ParseSource("https://github.com/acme/r");
  auto e = down.Install(Context::background(), root(), *src);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text(), ::testing::StartsWith("无法列出仓库内容："));

  // A cancelled context ends the request with the context's error.
  auto ctx = Context::background()->child();
  // The context is cancelled before Install starts. The error is matched by kind with is(), not by
  // its text.
  ctx->cancel();
  auto c = installer_.Install(ctx, root(), *ParseSource("https://github.com/acme/r/tree/main/x"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(ErrCanceled)) << c.error().text();
}

TEST(SkillExtract, OnlyTheSkillDirectoryIsWritten) {
  TempDir s;
  std::string archive = make_targz({
      {"top/", "", "", true},
      {"top/a/b/SKILL.md", "x"},
      {"top/a/b/deep/file.txt", "deep"},
      {"top/a/bc/other.txt", "no"},
      {"top/a/b", "", "", true},
      {"top/z.txt", "no"},
  });
  // The first archive folder "top" is stripped and the prefix "/a/b/" is matched with its slashes
  // ignored. Only SKILL.md and deep/file.txt count, giving 2: the "top/a/b" directory entry,
  // "top/a/bc" and "top/z.txt" are not files under the prefix.
  auto n = extract(archive, "/a/b/", s.file("t"));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  EXPECT_TRUE(fs::exists(s.file("t/deep/file.txt")));
  EXPECT_FALSE(fs::exists(s.file("t/other.txt")));

  // A file over 8 MiB is written cut.
  std::string big(9u << 20, 'b');
  // A bare "x" prefix works as well.
  auto n2 = extract(make_targz({{"top/x/SKILL.md", "x"}, {"top/x/big.bin", big}}), "x", s.file("u"));
  ASSERT_TRUE(n2);
  // The 9 MiB file is written with its first 8 MiB only, and extraction still succeeds.
  EXPECT_EQ(fs::file_size(s.file("u/big.bin")), 8u << 20);
}

}  // namespace
