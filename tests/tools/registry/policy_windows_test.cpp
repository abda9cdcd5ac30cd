// Confinement with Windows paths: drive letters, either separator, and
// names compared without regard to case.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/builtin/builtin.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::tools {
namespace {

// Fixture whose workspace is a temporary directory spelled with backslashes, with a fresh policy
// built on it.
class WindowsPolicy : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string ws = replace_all(tmp.path(), "/", "\\");
  std::shared_ptr<Policy> policy = NewPolicy(ws);
};

TEST_F(WindowsPolicy, CheckPathIgnoresCaseAndRefusesOtherVolumes) {
  // Picks a drive letter that differs from the workspace's: E when the workspace is on D,
  // otherwise D.
  const char drive = ws[0] == 'D' || ws[0] == 'd' ? 'E' : 'D';
  const std::string other = std::string(1, drive) + ":\\data\\x.txt";
  struct Case {
    std::string path;
    std::string want;  // the lexical path, or the refusal's text
  } cases[] = {
      {"src\\a.go", ws + "\\src\\a.go"},
      {"src/a.go", ws + "\\src\\a.go"},
      {to_upper(ws) + "\\B.txt", to_upper(ws) + "\\B.txt"},
      {to_lower(ws) + "/c.txt", to_lower(ws) + "\\c.txt"},
      {"..\\outside.txt", "沙箱策略拒绝：" + ws.substr(0, ws.rfind('\\')) + "\\outside.txt 不在工作区 " + ws + " 内"},
      {other, "沙箱策略拒绝：" + other + " 与工作区 " + ws + " 不在同一卷"},
  };
  for (const auto& c : cases) {
    auto r = policy->CheckPath(c.path);
    if (r) {
      EXPECT_EQ(*r, c.want) << c.path;
    } else {
      EXPECT_EQ(r.error().text(), c.want) << c.path;
      EXPECT_TRUE(r.error().is(ErrSandboxDenied)) << c.path;
    }
  }
  // Full access takes another drive as given.
  policy->Set(kDangerFullAccess, "never");
  auto full = policy->CheckPath(other);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, other);
}

// Error messages quote the path in JSON form, so each backslash in the path appears doubled.
TEST_F(WindowsPolicy, QuotedPathsShowTheirBackslashesDoubled) {
  Registry reg{policy, nullptr};
  builtin::RegisterAll(reg);
  policy->Set(kDangerFullAccess, "never");
  Json args{{"file_path", ws + "\\missing.txt"}};
  auto r = reg.Resolve(Context::background(), "read", dump_json(args));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "cannot read \"" + replace_all(ws, "\\", "\\\\") + "\\\\missing.txt\": not found");
}

}  // namespace
}  // namespace quorrin::tools
