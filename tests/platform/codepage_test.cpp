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
  // Where there is no console code page (POSIX), or it is UTF-8.
  for (unsigned utf8_cp : {0u, 65001u}) {
    auto cp = utf8_cp == 0 ? std::nullopt : std::optional<unsigned>(utf8_cp);
    for (const auto& c : cases) EXPECT_EQ(decodeOutput(c.bytes, cp, Cut::no), c.want) << c.bytes << " cp " << utf8_cp;
  }
  EXPECT_EQ(longestDoubleByteRun("a\xd6\xd0\xce\xc4z\xd6\xd0"), 2u);
  EXPECT_FALSE(convertCodePage("\xa4\x40", 936).has_value());
  EXPECT_EQ(convertCodePage("\xa4\x40", 950).value_or(""), "一");
}

TEST(DecodeConsoleOutput, TheConsoleCodePageComesFirst) {
  struct Case {
    std::string bytes;
    unsigned cp;
    Cut cut;
    std::string want;
  } cases[] = {
      {"\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\n", 936, Cut::no, "中文测试\n"},
      {"\xd6\xd0\xce\xc4\xb2\xe2\xca", 936, Cut::yes, "中文测"},
      {"\xa4\x40\xad\xd3\xb4\xfa\xb8\xd5", 950, Cut::no, "一個測試"},
      {"\xa4\x40\xad\xd3\xb4\xfa\xb8\xd5", 936, Cut::no, "一個測試"},  // not GBK: the heuristic tries 950
      {"caf\x82 ok", 437, Cut::no, "café ok"},
      {"dir: 3 files\r\n", 936, Cut::no, "dir: 3 files\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOutput(c.bytes, c.cp, c.cut), c.want) << c.bytes << " cp " << c.cp;
  // This system's own answer decodes its console's output.
  EXPECT_EQ(decodeConsoleOutput("plain\n"), "plain\n");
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
  auto cut = [](std::string_view bytes) { return decodeOutput(bytes, std::nullopt, Cut::yes); };
  EXPECT_EQ(cut(utf8.substr(0, utf8.size() - 1)), utf8.substr(0, utf8.size() - 3));
  EXPECT_EQ(cut(utf8.substr(0, utf8.size() - 2)), utf8.substr(0, utf8.size() - 3));
  EXPECT_EQ(cut(utf8), utf8);
  EXPECT_EQ(cut(gbk.substr(0, gbk.size() - 1)), gbk_text.substr(0, gbk_text.size() - 3));
  EXPECT_EQ(cut(gbk), gbk_text);
  EXPECT_EQ(cut("ok\xff!"), "ok\xEF\xBF\xBD!");
}

}  // namespace
}  // namespace quorrin::platform
