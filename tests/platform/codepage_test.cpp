// Decoding a child's output bytes into UTF-8 text.
#include "platform/codepage.hpp"

#include <gtest/gtest.h>

namespace quorrin::platform {
namespace {

TEST(DecodeConsoleOutput, Utf8GbkBig5AndInvalidBytes) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain ascii\n", "plain ascii\n"},
      {"中文测试 ✓\n", "中文测试 ✓\n"},  // valid UTF-8 passes unchanged
      {"\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\n", "中文测试\n"},  // GBK
      {"\xa4\x40\xad\xd3\xb4\xfa\xb8\xd5", "一個測試"},     // Big5, invalid as GBK
      {"ok\xff\n", "ok\xEF\xBF\xBD\n"},
      {"a\xc4\xe3z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},  // one pair only: no conversion
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeConsoleOutput(c.bytes), c.want) << c.bytes;
  EXPECT_EQ(longestDoubleByteRun("a\xd6\xd0\xce\xc4z\xd6\xd0"), 2u);
  EXPECT_FALSE(convertCodePage("\xa4\x40", 936).has_value());
  EXPECT_EQ(convertCodePage("\xa4\x40", 950).value_or(""), "一");
}

TEST(DecodeConsoleOutput, ACutCaptureLosesOnlyItsSplitLastCharacter) {
  std::string utf8;
  for (int i = 0; i < 100; ++i) utf8 += "中文";
  std::string gbk = "x";
  for (int i = 0; i < 100; ++i) gbk += "\xd6\xd0\xce\xc4";
  std::string gbk_text = "x";
  for (int i = 0; i < 100; ++i) gbk_text += "中文";
  // Cut inside the last UTF-8 character: without care the bytes look like
  // double-byte text and come out garbled.
  EXPECT_EQ(decodeCutOutput(utf8.substr(0, utf8.size() - 1)), utf8.substr(0, utf8.size() - 3));
  EXPECT_EQ(decodeCutOutput(utf8.substr(0, utf8.size() - 2)), utf8.substr(0, utf8.size() - 3));
  EXPECT_EQ(decodeCutOutput(utf8), utf8);
  EXPECT_EQ(decodeCutOutput(gbk.substr(0, gbk.size() - 1)), gbk_text.substr(0, gbk_text.size() - 3));
  EXPECT_EQ(decodeCutOutput(gbk), gbk_text);
  EXPECT_EQ(decodeCutOutput("ok\xff!"), "ok\xEF\xBF\xBD!");
}

}  // namespace
}  // namespace quorrin::platform
