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
  // An unfinished tag waits until the next "<" or ">" tells whether it opens
  // a call, whatever its first letters; a finished tag that names no call
  // goes at once.
  struct Case {
    const char* tail;
    const char* seen;
    const char* at_end;  // after Flush: what is left of an unfinished tag is prose unless it names a call
  } cases[] = {{"<", "a ", "a <"},
               {"<inv", "a ", "a <inv"},
               {"<invoke ", "a ", "a <invoke "},
               {"<｜", "a ", "a <｜"},
               {"<|DSML|", "a ", "a "},
               {"<tool_ca", "a ", "a <tool_ca"},
               {"<tool_call", "a ", "a "},
               {"<invoke name", "a ", "a "},
               {"<x", "a ", "a <x"},
               {"< b", "a ", "a < b"},
               {"<b>", "a <b>", "a <b>"},
               {"<b> and <", "a <b> and ", "a <b> and <"},
               {"</invoke> x", "a </invoke> x", "a </invoke> x"},
               {"<br/> ok", "a <br/> ok", "a <br/> ok"}};
  for (const auto& c : cases) {
    std::string seen;
    DirectiveFilter f([&](const std::string& s) { seen += s; });
    f.OnDelta(std::string("a ") + c.tail);
    EXPECT_EQ(seen, c.seen) << c.tail;
    f.Flush();
    EXPECT_EQ(seen, c.at_end) << c.tail;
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
  EXPECT_EQ(feed({"Reading. <｜DSML｜inv"}).visible, "Reading. ");
  EXPECT_EQ(feed({"Reading. <invoke name=\"read\"><parameter"}).visible, "Reading. ");
  // Letters that never became a call tag are prose.
  EXPECT_EQ(feed({"Reading. <inv"}).visible, "Reading. <inv");
}

// A '<' that ends a delta waits; when its tag turns out to name no call it
// is shown after all, not dropped.
TEST(StreamFilter, ComparisonAtADeltaEndIsNotLost) {
  auto r = feed({"if a <", " b then swap\nand return.\n"});
  EXPECT_EQ(r.visible, "if a < b then swap\nand return.\n");
  EXPECT_EQ(r.pieces.front(), "if a ");  // withheld while it might be a tag

  auto closed = feed({"Use <", "b>bold</b> text\nnext\n"});
  EXPECT_EQ(closed.visible, "Use <b>bold</b> text\nnext\n");
  EXPECT_EQ(closed.pieces, (std::vector<std::string>{"Use ", "<b>bold</b> text\nnext\n"}));
}

TEST(StreamFilter, ToolLineWithoutLineBreakAtTheEndIsNotShown) {
  EXPECT_EQ(feed({"Sure.\nTOOL:read {\"file_path\":", "\"a\"}"}).visible, "Sure.\n");
  EXPECT_EQ(feed({"Sure.\nTOOL:write {\n\"content\": \"unfinished"}).visible, "Sure.\n");
  EXPECT_EQ(feed({"Sure.\n  TOO"}).visible, "Sure.\n  TOO");  // never became a call line
}

TEST(StreamFilter, CompleteRawCallLeftAtTheEndIsNotShown) {
  EXPECT_EQ(feed({"x\n<invoke name=\"a\"><parameter name=\"p\">1</parameter></invoke>"}).visible, "x\n");
}

// Every way of cutting a reply into deltas: in two at every point, and one
// byte at a time.
std::vector<std::vector<std::string>> cuttings(const std::string& reply) {
  std::vector<std::vector<std::string>> out;
  for (size_t cut = 0; cut <= reply.size(); ++cut) out.push_back({reply.substr(0, cut), reply.substr(cut)});
  std::vector<std::string> bytes;
  for (char c : reply) bytes.emplace_back(1, c);
  out.push_back(bytes);
  return out;
}

// What the user sees never holds a call: the text parsers find none in it.
void expectNoCallIn(const std::string& visible, const std::string& label) {
  EXPECT_TRUE(parseToolCalls(visible).empty()) << label << ": a call is visible in " << visible;
  EXPECT_FALSE(looksLikeRawCall(visible)) << label << ": call markup is visible in " << visible;
}

TEST(StreamFilter, CallTextNeverShowsWhateverTheCutting) {
  struct Case {
    std::string reply;
    std::string visible;
  } cases[] = {
      // Markup right after prose on the same line, in every spelling.
      {"x <invoke name=\"read\"><parameter name=\"file_path\">a</parameter></invoke>\nDone.\n", "x \nDone.\n"},
      {"x <|DSML|invoke name=\"read\"><|DSML|parameter name=\"file_path\">a</|DSML|parameter></|DSML|invoke>\nDone.\n",
       "x \nDone.\n"},
      {"x <｜DSML｜invoke name=\"read\"><｜DSML｜parameter name=\"file_path\">a</｜DSML｜parameter></｜DSML｜invoke>!",
       "x !"},
      // White space the patterns allow.
      {"<invoke  name=\"read\"><parameter name=\"file_path\">a</parameter></invoke>\n", "\n"},
      {"<invoke\n\tname = 'ls' >\n</invoke > after", " after"},
      {"<invoke name=\"\" invoke name=\"b\"></invoke>z", "z"},  // an empty name, then a real one
      // Wrapper blocks, with and without an invoke inside.
      {"<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"grep\">\n<｜DSML｜parameter name=\"pattern\">x</｜DSML｜"
       "parameter>\n</｜DSML｜invoke>\n</｜DSML｜function_calls>\nok",
       "\nok"},
      {"<tool_calls><invoke name=\"a\"></invoke></tool_calls>tail", "tail"},
      {"<tool_call>{\"name\":\"ls\"}</tool_call> end", " end"},
      {"Prose first. <function_calls><invoke name=\"x\"><parameter name=\"p\">1</parameter></invoke></function_calls> "
       "More prose.\n",
       "Prose first.  More prose.\n"},
      // A wrapper's closer inside an open invoke block is the invoke's text
      // (a file may hold it), so this wrapper never closes.
      {"<tool_call> <invoke name=\"a\"> </tool_call> body </invoke> after", ""},
      // "TOOL:" lines, their continuation lines, odd leading white space.
      {"Hello\nTOOL:read {\"a\":1}\nBye\n", "Hello\nBye\n"},
      {"  \tTOOL:ls {\n\"path\":\"x\"\n}\nafter", "after"},
      {"\u3000TOOL:ls {}\nz", "z"},
      {"TOOL:write {\"content\":\"a\n}}}\n\"}\nvisible\n", "visible\n"},  // brackets inside the string
      {"TOOL:write {\"content\":\"<invoke name=\\\"q\\\">\"}\nshown\n", "shown\n"},
      // A call block that never closes hides the rest.
      {"Reading.\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"read\">", "Reading.\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(visibleOf(c.reply), c.visible) << c.reply;
    expectNoCallIn(c.visible, c.reply);
    for (const auto& deltas : cuttings(c.reply)) {
      ASSERT_EQ(feed(deltas).visible, c.visible) << c.reply << " cut into " << deltas.size() << " deltas, first "
                                                 << deltas.front().size() << " bytes";
    }
  }
}

TEST(StreamFilter, ReplyWithoutCallsShowsWhole) {
  const std::string replies[] = {
      "I will call TOOL:read {\"path\":\"a\"}\nok\n",  // "TOOL:" mid-line is prose
      "if a < b then swap\nand return.\n",
      "Use a <b> tag, the DSML way.\nMore text.\n",
      "x < y > z <= w\n",
      "Generics: Vec<T> and Map<K, V>.\n",
      "TOOLS: not a call\nTOOL is a word\n  TOO\n",
      "<invoke name=x>unquoted, so no call</invoke>\n",
      "Text with </invoke> a stray closing tag\n",
      "中文 <b>粗体</b> and a lone <",
      "<",
      "",
  };
  for (const auto& reply : replies) {
    for (const auto& deltas : cuttings(reply)) ASSERT_EQ(feed(deltas).visible, reply) << reply;
  }
}

}  // namespace
}  // namespace quorrin::agent
