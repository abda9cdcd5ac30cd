// Converting the page's inputs of a turn into the engine's.
#include "app/turn_inputs.hpp"
#include "fixture.hpp"

namespace quorrin::app::test {
namespace {

TEST(TurnInputs, HistoryKeepsNewestWithinLimits) {
  std::vector<HistoryTurn> h;
  // The 50 turns alternate system and assistant, and a blank user turn is inserted at index 45.
  // toHistory keeps the newest 40 (turns 10 to 49) and reports turn 10, a system turn, as user.
  for (int i = 0; i < 50; ++i) h.push_back({i % 2 ? "assistant" : "system", "turn " + std::to_string(i)});
  h.insert(h.begin() + 45, HistoryTurn{"user", "   "});  // blank: skipped, not counted
  auto m = toHistory(h);
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m.front().Content, "turn 10");
  EXPECT_EQ(m.back().Content, "turn 49");
  EXPECT_EQ(m.front().Role, "user");
  EXPECT_EQ(m[1].Role, "assistant");

  std::vector<HistoryTurn> big = {{"user", "old"}, {"user", std::string(120001, 'x')}};
  // A 120001-byte newest turn yields nothing, while "old" plus 119997 bytes (120000 in all) keeps
  // both turns.
  EXPECT_TRUE(toHistory(big).empty()) << "the newest turn alone exceeds the byte budget";
  std::vector<HistoryTurn> fits = {{"user", "old"}, {"assistant", std::string(119997, 'x')}};
  EXPECT_EQ(toHistory(fits).size(), 2u);
  EXPECT_TRUE(toHistory({}).empty());

  // Compaction history trims content, drops blank turns, and maps tool to user.
  auto c = toCompactionHistory({{"tool", "  a  "}, {"assistant", " "}, {"assistant", "b"}});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].Content, "a");
  EXPECT_EQ(c[0].Role, "user");
}

TEST(TurnInputs, PromptWithFilesAndImages) {
  EXPECT_EQ(composePrompt("hi", {}), "hi");
  std::vector<PromptFile> files = {{"", "one"}, {"a\"b.txt", "two"}, {"  ", "three"}};
  // Blank or empty names become file-N.txt, with N the 1-based position, and quotes in names are
  // backslash-escaped.
  EXPECT_EQ(composePrompt("look", files),
            "look\n\n<file name=\"file-1.txt\">\none\n</file>\n\n<file name=\"a\\\"b.txt\">\ntwo\n</file>\n\n"
            "<file name=\"file-3.txt\">\nthree\n</file>");
  // A blank prompt is kept as it is, with no separator before the first file.
  EXPECT_EQ(composePrompt("  ", {{"x", "y"}}), "  <file name=\"x\">\ny\n</file>");
  // toImages drops blank and empty entries.
  auto imgs = toImages({"data:image/png;base64,AAAA", " ", ""});
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_EQ(imgs[0].DataURL, "data:image/png;base64,AAAA");
}

}  // namespace
}  // namespace quorrin::app::test
