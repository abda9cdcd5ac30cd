// The browser host's token: its form and the comparison.
#include "host/token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorrin::host {
namespace {

TEST(Token, SixtyFourHexDigitsFreshEachTime) {
  auto a = RandomToken();
  auto b = RandomToken();
  ASSERT_TRUE(a && b);
  // (googletest's regular expressions on Windows have no classes.)
  EXPECT_EQ(a->size(), 64u) << *a;
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
}

TEST(Token, EqualsOnlyTheWholeToken) {
  struct Case {
    std::string given, token;
    bool equal;
  } cases[] = {
      {"abc123", "abc123", true},   {"abc124", "abc123", false}, {"bbc123", "abc123", false},
      {"abc12", "abc123", false},   {"abc1234", "abc123", false}, {"", "abc123", false},
      {"", "", false},  // no token: nothing matches
      {std::string("abc\0" "23", 6), "abc123", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenEquals(c.given, c.token), c.equal) << c.given << " vs " << c.token;
}

}  // namespace
}  // namespace quorrin::host
