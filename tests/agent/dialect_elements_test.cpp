// The hand-written reader of <invoke name=...> and <parameter name=...>
// elements against the patterns that define what they are: the same
// elements, at the same places, with the same names and bodies, on tricky
// cases and on many generated texts built from the pieces that matter.
#include <gtest/gtest.h>

#include <random>

#include "agent/dialects.hpp"
#include "agent/patterns.hpp"

namespace quorrin::agent::dialect {
namespace {

struct Seen {
  size_t begin, end;
  std::string name, body;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "[" << s.begin << "," << s.end << ") name=" << s.name << " body=" << s.body;
}

// Every element as the pattern finds them, one search after the other.
std::vector<Seen> byPattern(std::string_view text, const RE2& re) {
  std::vector<Seen> out;
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece g[3];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(in, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    const size_t b = static_cast<size_t>(g[0].data() - text.data());
    out.push_back({b, b + g[0].size(), std::string(g[1].data(), g[1].size()), std::string(g[2].data(), g[2].size())});
    pos = b + g[0].size() > pos ? b + g[0].size() : pos + 1;
  }
  return out;
}

std::vector<Seen> byReader(std::string_view text, std::string_view word) {
  std::vector<Seen> out;
  ElementFinder f(text, word);
  size_t pos = 0;
  while (pos <= text.size()) {
    auto e = f.next(pos);
    if (!e) break;
    out.push_back({e->begin, e->end, std::string(e->name), std::string(e->body)});
    pos = e->end;
  }
  return out;
}

void expectSame(std::string_view text) {
  EXPECT_EQ(byReader(text, "invoke"), byPattern(text, patterns().invoke)) << text;
  EXPECT_EQ(byReader(text, "parameter"), byPattern(text, patterns().parameter)) << text;
}

TEST(ElementFinder, TrickyCasesMatchThePattern) {
  const char* cases[] = {
      R"(<invoke name="a">b</invoke>)",
      R"(<invoke name='a'>b</invoke>)",
      R"(<invoke name="a'>b</invoke>)",                      // mixed quotes
      R"(<invoke name="">b</invoke><invoke name="c">d</invoke>)",  // an empty name matches nothing
      R"(<invoke name="a>b" x>body</invoke>)",               // ">" inside the name
      R"(<invoke name="a" x="1">b</invoke >)",               // white space before ">"
      R"(<x invoke name=y invoke name="z">b</invoke>)",      // the second word of the tag
      R"(<invokename="a">b</invoke>)",                      // no space after the word
      "<invoke\n\tname\n=\n'a'\n>b</invoke\n>",
      "<invoke\vname=\"a\">b</invoke>",                    // \v is no white space here
      R"(<invoke name="a">b</invoke x>c</invoke>)",          // a closing tag with more in it
      R"(<invoke name="a">b</not invoke>c</invoke>)",
      R"(<invoke name="a">b</inv<oke>c</xinvoke>)",
      R"(<invoke name="a">no close <invoke name="b">x</invoke>)",
      R"(<invoke name="a"><invoke name="b">x</invoke></invoke>)",
      R"(< <invoke name="a">x</invoke>)",
      R"(<a><invoke name="a" >x</invoke>)",
      R"(<invoke name="a")",
      R"(<invoke name="a>)",
      "<｜DSML｜invoke name=\"r\"><｜DSML｜parameter name=\"p\" string=\"true\">v</｜DSML｜parameter></｜DSML｜invoke>",
      R"(<parameter name="k">a </parameter> b</parameter>)",
      R"(<parameter name="k">v</parameter><parameter name='j'>w</parameter>)",
      "",
      "</invoke>",
  };
  for (const char* c : cases) expectSame(c);
}

TEST(ElementFinder, GeneratedTextsMatchThePattern) {
  static const std::vector<std::string> kPieces = {
      "<", ">", "</", "/", "invoke", "parameter", " ", "\n", "\t", "name", "=", "\"", "'", "x", "ab",
      "<｜DSML｜", "<invoke name=\"", "<parameter name='", "</invoke>", "</parameter>", "中", "\v"};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    expectSame(text);
    if (HasFailure()) return;  // one counterexample says enough
  }
}

TEST(ElementFinder, InvokeBlocksSortTheKeysAndDropOuterLineBreaks) {
  std::vector<ParsedCall> calls;
  ASSERT_TRUE(invokeBlocks("<invoke name=\"w\"><parameter name=\"z\">1</parameter>\n<parameter name=\"a\">\n x \r\n"
                           "</parameter><parameter name=\"m\">[1]</parameter></invoke>",
                           calls, true));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, R"({"a":"x","m":[1],"z":1})");
  EXPECT_EQ(calls[0].raw_keys, (std::vector<std::string>{"a", "m", "z"}));
}

}  // namespace
}  // namespace quorrin::agent::dialect
