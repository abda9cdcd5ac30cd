#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/stream_filter.hpp"
#include "agent/text_calls.hpp"

namespace quorrin::agent {
namespace {

// Feeds the deltas and returns everything forwarded, plus the pieces.
struct Run {
  std::string visible;
  std::vector<std::string> pieces;
};

Run feed(const std::vector<std::string>& deltas, bool flush = true) {
  Run r;
  DirectiveFilter f([&](const std::string& s) {
    r.visible += s;
    r.pieces.push_back(s);
  });
  for (const auto& d : deltas) f.OnDelta(d);
  if (flush) f.Flush();
  return r;
}

std::string visibleOf(const std::string& whole) { return feed({whole}).visible; }

// A reply mixing prose, a "TOOL:" call whose JSON spans lines (with
// brackets and escaped quotes inside strings), a markup call with
// full-width bars and a bare invoke block.
const std::string kMixedReply =
    "Let me check the file.\n"
    "TOOL:read {\n"
    "  \"file_path\": \"src/main.go\",\n"
    "  \"note\": \"a } b ] \\\" {\", \"limit\": 20}\n"
    "Now the markup form:\n"
    "<｜DSML｜function_calls>\n"
    "<｜DSML｜invoke name=\"grep\">\n"
    "<｜DSML｜parameter name=\"pattern\">func main</｜DSML｜parameter>\n"
    "</｜DSML｜invoke>\n"
    "</｜DSML｜function_calls>\n"
    "  TOOL:ls {\"path\": \"[x]\"}\n"
    "Between calls — still visible.\n"
    "<invoke name=\"system_info\"></invoke>\n"
    "Done: 3 files, 2 edits.";

const std::string kMixedVisible =
    "Let me check the file.\n"
    "Now the markup form:\n"
    "\n"
    "Between calls — still visible.\n"
    "\n"
    "Done: 3 files, 2 edits.";

TEST(StreamFilter, WholeReplyShowsOnlyProse) { EXPECT_EQ(visibleOf(kMixedReply), kMixedVisible); }

TEST(StreamFilter, EveryTwoPieceCutGivesTheSameText) {
  for (size_t cut = 0; cut <= kMixedReply.size(); ++cut) {
    auto r = feed({kMixedReply.substr(0, cut), kMixedReply.substr(cut)});
    ASSERT_EQ(r.visible, kMixedVisible) << "cut at " << cut;
  }
}

TEST(StreamFilter, EveryThreePieceCutGivesTheSameText) {
  const std::string& s = kMixedReply;
  for (size_t a = 0; a <= s.size(); a += 1) {
    for (size_t b = a; b <= s.size(); b += 3) {
      auto r = feed({s.substr(0, a), s.substr(a, b - a), s.substr(b)});
      ASSERT_EQ(r.visible, kMixedVisible) << "cuts at " << a << ", " << b;
    }
  }
}

TEST(StreamFilter, SeededRandomCutsGiveTheSameText) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> len(1, 12);
    std::vector<std::string> deltas;
    for (size_t pos = 0; pos < kMixedReply.size();) {
      size_t n = std::min(len(rng), kMixedReply.size() - pos);
      deltas.push_back(kMixedReply.substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(feed(deltas).visible, kMixedVisible) << "seed " << seed;
  }
}

TEST(StreamFilter, CharacterByCharacter) {
  std::vector<std::string> deltas;
  for (char c : kMixedReply) deltas.emplace_back(1, c);
  EXPECT_EQ(feed(deltas).visible, kMixedVisible);
}

TEST(StreamFilter, CallLineAcrossThreeDeltas) {
  auto r = feed({"Hello!\nTO", "OL:read {", "}\nBye"});
  EXPECT_EQ(r.visible, "Hello!\nBye");
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Hello!\n", "Bye"}));
}

TEST(StreamFilter, VisibleTextIsForwardedLive) {
  std::string seen;
  DirectiveFilter f([&](const std::string& s) { seen += s; });
  f.OnDelta("First line\nsecond ha");
  EXPECT_EQ(seen, "First line\nsecond ha");  // an unfinished line goes at once
  f.OnDelta("lf\n  TO");
  EXPECT_EQ(seen, "First line\nsecond half\n");  // "  TO" may still become a call
  f.OnDelta("day is fine");
  EXPECT_EQ(seen, "First line\nsecond half\n  TOday is fine");
}

TEST(StreamFilter, TailThatMayBecomeATag) {
  struct Case {
    const char* tail;
    bool withheld;
  } cases[] = {{"<", true}, {"<inv", true}, {"<invoke ", true}, {"<｜", true}, {"<tool_ca", true},
               {"<DS", true}, {"<tool_x", true} /* starts with the entry "t" */, {"<x", false}, {"<b", false},
               {"<a", false}};
  for (const auto& c : cases) {
    std::string seen;
    DirectiveFilter f([&](const std::string& s) { seen += s; });
    f.OnDelta(std::string("a ") + c.tail);
    EXPECT_EQ(seen, c.withheld ? std::string("a ") : std::string("a ") + c.tail) << c.tail;
  }
}

TEST(StreamFilter, WrapperBlockOverManyDeltasIsWithheldUntilItCloses) {
  std::string seen;
  DirectiveFilter f([&](const std::string& s) { seen += s; });
  f.OnDelta("Working.\n<tool");
  f.OnDelta("_calls>\n<invoke name=\"read\">");
  f.OnDelta("<parameter name=\"file_path\">a</param");
  EXPECT_EQ(seen, "Working.\n");
  f.OnDelta("eter></invoke>\n</tool_c");
  EXPECT_EQ(seen, "Working.\n");
  f.OnDelta("alls> after");
  EXPECT_EQ(seen, "Working.\n after");
  f.Flush();
  EXPECT_EQ(seen, "Working.\n after");
}

TEST(StreamFilter, UnclosedCallBlockIsDroppedAtTheEnd) {
  EXPECT_EQ(feed({"Reading.\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"read\">"}).visible, "Reading.\n");
  EXPECT_EQ(feed({"Reading.\n<tool_", "call>{\"name\":"}).visible, "Reading.\n");
  EXPECT_EQ(feed({"Reading. <inv"}).visible, "Reading. ");
}

TEST(StreamFilter, ProseMentioningDSMLAfterAnEarlierBracketIsWithheldToTheEnd) {
  EXPECT_EQ(feed({"Use a <b> tag, the DSML way.\nMore text.\n"}).visible, "Use a ");
}

// A '<' that ends a delta opens a block; when the block turns out to hold
// no call it is shown after all, not silently dropped.
TEST(StreamFilter, ComparisonAtADeltaEndIsNotLost) {
  auto r = feed({"if a <", " b then swap\nand return.\n"});
  EXPECT_EQ(r.visible, "if a < b then swap\nand return.\n");
  EXPECT_EQ(r.pieces.front(), "if a ");  // withheld while it might be a tag

  auto closed = feed({"Use <", "b>bold</b> text\nnext\n"});
  EXPECT_EQ(closed.visible, "Use <b>bold</b> text\nnext\n");
}

TEST(StreamFilter, ToolLineWithoutLineBreakAtTheEndIsNotShown) {
  EXPECT_EQ(feed({"Sure.\nTOOL:read {\"file_path\":", "\"a\"}"}).visible, "Sure.\n");
  EXPECT_EQ(feed({"Sure.\nTOOL:write {\n\"content\": \"unfinished"}).visible, "Sure.\n");
  EXPECT_EQ(feed({"Sure.\n  TOO"}).visible, "Sure.\n  TOO");  // never became a call line
}

TEST(StreamFilter, CompleteRawCallLeftAtTheEndIsNotShown) {
  // A complete block with nothing after it is removed as it arrives.
  EXPECT_EQ(feed({"x\n<invoke name=\"a\"><parameter name=\"p\">1</parameter></invoke>"}).visible, "x\n");
}

TEST(StreamFilter, CloseIndexAndMarkers) {
  EXPECT_EQ(dsmlCloseIndex("<a><b/></a>tail"), 11u);
  EXPECT_EQ(dsmlCloseIndex("<a><!-- c --></a>"), 17u);
  EXPECT_EQ(dsmlCloseIndex("</x> rest"), 4u);  // a stray closing tag closes at once
  EXPECT_EQ(dsmlCloseIndex("<a><b></b>"), std::string::npos);
  EXPECT_EQ(dsmlCloseIndex("<a></a"), std::string::npos);
  EXPECT_EQ(dsmlOpenMarker("text <x> more tool_calls"), 5u);
  EXPECT_EQ(dsmlOpenMarker("text <tool_calls></tool_calls>"), std::string::npos);
  EXPECT_EQ(dsmlOpenMarker("DSML without bracket"), std::string::npos);
  // A closed block does not hide an unfinished one after it.
  EXPECT_EQ(dsmlOpenMarker("<tool_call>x</tool_call> DSML <invoke name=\"a\">"), 30u);
  EXPECT_EQ(dsmlOpenMarker("<tool_call>x</tool_call> DSML later"), std::string::npos);
  EXPECT_EQ(dsmlPartialMarker("0123456789abcdefgh<"), 18u);
  EXPECT_EQ(dsmlPartialMarker("<0123456789abcdefgh"), std::string::npos);  // beyond 16 bytes
}

}  // namespace
}  // namespace quorrin::agent
