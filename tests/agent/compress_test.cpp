/*
 * Unit tests for the token estimate and the pieces of message compression. They cover shortening
 * one long result, shrinking a list to a limit, building the note that replaces folded messages,
 * and the limit derived from a budget. The expectations use exact byte and character counts, so
 * the head and tail sizes and the boundary rules can be read from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/compress.hpp"
#include "util/utf8.hpp"

namespace quorrin::agent {
namespace {

using llm::Message;

Message msg(std::string role, std::string content) { return Message{std::move(role), std::move(content), {}, {}, {}}; }

// Narrow characters count as groups of four, rounded up, and each character from U+2E80 up counts
// as one. For example, "ab中" is one partial group plus one wide character, giving 2. Invalid bytes
// become U+FFFD, which is wide.
TEST(EstimateTokens, NarrowGroupsOfFourWideOneEach) {
  EXPECT_EQ(estimateTokens(""), 0);
  EXPECT_EQ(estimateTokens("abcdefgh"), 2);
  EXPECT_EQ(estimateTokens("abcdefghi"), 3);
  EXPECT_EQ(estimateTokens("中文字"), 3);
  EXPECT_EQ(estimateTokens("ab中"), 2);     // one partial group plus one wide
  EXPECT_EQ(estimateTokens("é"), 1);        // below U+2E80 counts as narrow
  EXPECT_EQ(estimateTokens("\xff\xff"), 2); // invalid bytes decode to U+FFFD
  Message m = msg("user", "abcd");
  m.Images = {{"data:image/png;base64,AA"}, {""}};
  // Role and content each estimate to 1 token here, so the per-message cost and the two images
  // make up the remaining 804.
  EXPECT_EQ(estimateMessages({m}), 1 + 1 + 4 + 800);
}

// 600 bytes is short enough to keep whole. The long input is 938 bytes: a head cut at byte 356
// would split 中 and moves back to 355, and a tail cut at byte 759 would split 文 and moves forward
// to 761, leaving 177.
TEST(SummarizeToolResult, KeepsHeadAndTailOnCharacterBoundaries) {
  std::string small(600, 'a');
  EXPECT_EQ(summarizeToolResult(small), small);
  std::string big = std::string(355, 'h') + "中" + std::string(400, 'm') + "文" + std::string(177, 't');
  std::string s = summarizeToolResult(big);
  EXPECT_TRUE(utf8::valid(s));
  EXPECT_EQ(s.substr(0, 355), std::string(355, 'h'));  // the cut moved back before 中
  EXPECT_EQ(s.substr(355, 7), "\n…（");
  EXPECT_EQ(s.substr(s.size() - 177), std::string(177, 't'));  // the cut moved forward past 文
  EXPECT_NE(s.find("…（已压缩，完整结果见上方工具调用记录）…\n"), std::string::npos);
}

TEST(CompressMessages, WithinLimitIsUnchanged) {
  std::vector<Message> list = {msg("system", "s"), msg("user", "hello")};
  auto r = compressMessages(list, 1000);
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.tokensBefore, r.tokensAfter);
  EXPECT_EQ(r.messages.size(), 2u);
}

// Seven "[tool read] " user notes of 1000 bytes each. With a limit 100 tokens under the total, the
// four oldest are shortened and the last three kept, and the "tool" message is left alone.
TEST(CompressMessages, OldToolNotesShortenedLastThreeKept) {
  std::vector<Message> list = {msg("system", "s")};
  for (int i = 0; i < 7; ++i) list.push_back(msg("user", "[tool read] " + std::string(988, 'a' + i)));
  list.push_back(msg("tool", std::string(5000, 'z')));  // "tool" results are never shortened
  int64_t before = estimateMessages(list);
  auto r = compressMessages(list, before - 100);
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.shortened, 4);
  EXPECT_EQ(r.tokensBefore, before);
  ASSERT_EQ(r.messages.size(), list.size());
  for (int i = 1; i <= 4; ++i) {
    // A 1000-byte ASCII note keeps its first 356 and last 179 bytes around the marker.
    EXPECT_EQ(r.messages[i].Content.size(), 356 + std::string("\n…（已压缩，完整结果见上方工具调用记录）…\n").size() + 179);
  }
  for (int i = 5; i <= 7; ++i) EXPECT_EQ(r.messages[i].Content, list[i].Content);
  EXPECT_EQ(r.messages[8].Content, list[8].Content);
  EXPECT_EQ(r.tokensAfter, estimateMessages(r.messages));
  EXPECT_EQ(list[1].Content.size(), 1000u);  // the caller's list is untouched
}

// compressed is reported true although three messages leave nothing to change.
TEST(CompressMessages, ThreeMessagesOverTheLimitStayAsTheyAre) {
  std::vector<Message> list = {msg("system", std::string(400, 's')), msg("user", std::string(400, 'u')),
                               msg("assistant", std::string(400, 'a'))};
  auto r = compressMessages(list, 10);
  EXPECT_TRUE(r.compressed);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[1].Content, list[1].Content);
}

// Twenty turns of about 100 tokens each, with a limit of 1200, force folding.
TEST(CompressMessages, FoldsTheOldestIntoANote) {
  std::vector<Message> list = {msg("system", "sys")};
  for (int i = 0; i < 20; ++i) {
    list.push_back(msg(i % 2 ? "assistant" : "user", "turn " + std::to_string(i) + "\n\t  " + std::string(400, 'x')));
  }
  // Room for the system prompt, the note (about 500 tokens) and a few turns.
  auto r = compressMessages(list, 1200);
  EXPECT_TRUE(r.compressed);
  ASSERT_GE(r.messages.size(), 4u);
  EXPECT_EQ(r.messages.front().Content, "sys");
  EXPECT_EQ(r.messages.back().Content, list.back().Content);
  EXPECT_LE(r.tokensAfter, 1200);
  EXPECT_EQ(r.tokensAfter, estimateMessages(r.messages));
  const std::string& note = r.messages[1].Content;
  EXPECT_EQ(r.messages[1].Role, "user");
  EXPECT_EQ(note.rfind("[较早的对话已压缩。以下是摘要，供你保持上下文：]\n", 0), 0u);
  // Messages 1..dropped went into the note; the first kept one follows it.
  size_t dropped = list.size() - (r.messages.size() - 1);
  // The note sits at index 1, so the first kept message follows it.
  EXPECT_EQ(r.messages[2].Content, list[dropped + 1].Content);
  std::string last_dropped = "- turn " + std::to_string(dropped - 1) + " xxx";
  EXPECT_NE(note.find(last_dropped), std::string::npos);
  EXPECT_EQ(note.find("- turn " + std::to_string(dropped) + " "), std::string::npos);
  // Folding again from a smaller limit keeps only the last two.
  auto tight = compressMessages(list, 1);
  // A limit of 1 cannot be met. The result still holds the system prompt, the note and the last
  // two messages.
  ASSERT_EQ(tight.messages.size(), 4u);
  EXPECT_EQ(tight.messages[2].Content, list[19].Content);
  EXPECT_EQ(tight.messages[3].Content, list[20].Content);
}

// Of fifteen dropped messages, the first three become a single "omitted" line and the last twelve
// are listed. Each line collapses runs of whitespace, including U+3000, to single spaces.
TEST(BuildFoldNote, FifteenDroppedListsTheLastTwelveCollapsed) {
  std::vector<std::string> owned;
  for (int i = 0; i < 15; ++i) owned.push_back("msg" + std::to_string(i) + "  \n\t a\u3000b " + std::string(300, 'q'));
  std::vector<std::string_view> views(owned.begin(), owned.end());
  std::string note = buildFoldNote(views);
  EXPECT_EQ(note.rfind("[较早的对话已压缩。以下是摘要，供你保持上下文：]\n（更早的内容已省略）\n", 0), 0u);
  EXPECT_EQ(note.find("msg2 "), std::string::npos);
  // "msg3 a b " is 9 characters, so a 160-character cut leaves 151 q's.
  std::string line3 = "- msg3 a b " + std::string(160 - 9, 'q') + "\n";
  EXPECT_NE(note.find(line3), std::string::npos);
  EXPECT_NE(note.find("- msg14 a b "), std::string::npos);
  EXPECT_EQ(buildFoldNote({}), "");
  std::string_view cjk[] = {"中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文中文"};
  // The cut counts characters, not bytes, so a line of CJK text keeps 160 whole characters.
  std::string cut = buildFoldNote({cjk[0]});
  EXPECT_EQ(utf8::count(cut.substr(cut.find("- ") + 2)), 161u);  // 160 characters and the line break
}

// The reserve is half the budget, capped at 16000. So 20000 keeps 20000 − 10000, and 32001 keeps
// 32001 − 16000. A non-positive budget gives the fixed 104000.
TEST(FitLimit, ReserveIsHalfTheBudgetAtMostSixteenThousand) {
  EXPECT_EQ(fitLimit(0), 104000);
  EXPECT_EQ(fitLimit(-5), 104000);
  EXPECT_EQ(fitLimit(20000), 10000);
  EXPECT_EQ(fitLimit(32001), 16001);
}

}  // namespace
}  // namespace quorrin::agent
