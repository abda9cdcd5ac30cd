// `quorrin serve` on either system: the address with its token first, a
// token of its own at each start unless the environment gives one, and the
// page only for a caller that shows it.
#include <httplib.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cli/serve_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::cli {
namespace {

using testing::Served;
using testing::serve;

std::string tokenOf(const Served& s) { return s.first_line.substr(s.first_line.find('=') + 1); }

TEST(Serve, TheAddressCarriesTheTokenThePageAsksFor) {
  test::TempDir home("quorrin-serve-");
  const std::string given(64, 'a');
  Served fixed = serve(home, {{"QUORRIN_SERVE_TOKEN", given}});
  Served a = serve(home, {});
  Served b = serve(home, {});
  ASSERT_TRUE(fixed.proc && a.proc && b.proc);
  // (std::regex: googletest's own on Windows knows no brackets)
  EXPECT_TRUE(std::regex_match(fixed.first_line, std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=a{64})")))
      << fixed.first_line;
  for (const Served* s : {&a, &b}) {
    EXPECT_TRUE(std::regex_match(s->first_line, std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64})")))
        << s->first_line;
  }
  EXPECT_NE(tokenOf(a), tokenOf(b));

  ASSERT_GT(fixed.port, 0);
  httplib::Client c("127.0.0.1", fixed.port);
  struct Case {
    std::string authorization;
    int status;
  } cases[] = {{"", 401}, {"Bearer " + std::string(64, 'b'), 401}, {"Bearer " + given, 200}};
  for (const auto& k : cases) {
    httplib::Headers headers;
    if (!k.authorization.empty()) headers.emplace("Authorization", k.authorization);
    auto r = c.Get("/", headers);
    ASSERT_TRUE(r) << k.authorization;
    EXPECT_EQ(r->status, k.status) << k.authorization;
    if (k.status == 200) {
      EXPECT_NE(r->body.find("<html"), std::string::npos);
    }
  }
  for (Served* s : {&fixed, &a, &b}) {
    (void)s->proc->Kill();
    (void)s->proc->Wait(nullptr);
  }
}

}  // namespace
}  // namespace quorrin::cli
