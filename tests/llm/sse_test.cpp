/*
 * Tests for the server-sent events parser. They cover framing under each line-ending style, field
 * handling, stability across arbitrary chunk boundaries, early stop by the handler, a size limit,
 * and keeping lines that are not event fields. The parse helper drives feed and then finish, as a
 * streaming reader would, and records every event delivered to the handler.
 */
#include "llm/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorrin::llm {
namespace {

// A copy of the three event fields, comparable and printable so gtest can show mismatches.
struct Seen {
  std::string event, data, id;
  bool operator==(const Seen& o) const { return event == o.event && data == o.data && id == o.id; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{event=" << s.event << " data=" << s.data << " id=" << s.id << "}";
}

// Feeds `input` in pieces of the given sizes (the rest in one piece).
std::vector<Seen> parse(const std::string& input, std::vector<size_t> cuts = {}) {
  SseParser p;
  std::vector<Seen> out;
  auto h = [&](const SseEvent& e) {
    out.push_back({e.event, e.data, e.id});
    return true;
  };
  // Each cut is a piece length, not a position. Pieces are taken in turn starting at pos, and
  // whatever remains goes in the last feed. finish then flushes an unterminated final event.
  size_t pos = 0;
  for (size_t n : cuts) {
    EXPECT_TRUE(p.feed(std::string_view(input).substr(pos, n), h).has_value());
    pos += n;
  }
  EXPECT_TRUE(p.feed(std::string_view(input).substr(pos), h).has_value());
  EXPECT_TRUE(p.finish(h).has_value());
  return out;
}

TEST(SseParser, Framing) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Seen> want;
  };
  // CR, LF and CRLF may be mixed in one stream. A blank line ends an event only if data was seen,
  // and the event type does not carry over to the next event. Data lines are joined with "\n" and
  // one space after the colon is stripped. A field with no colon counts as empty data. [DONE] is
  // passed through untouched.
  const std::vector<Case> cases = {
      {"lf", "data: a\n\ndata: b\n\n", {{"", "a", ""}, {"", "b", ""}}},
      {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {{"", "a", ""}, {"", "b", ""}}},
      {"lone cr", "data: a\r\rdata: b\r\r", {{"", "a", ""}, {"", "b", ""}}},
      {"mixed endings", "data: a\r\n\ndata: b\r\r\n", {{"", "a", ""}, {"", "b", ""}}},
      {"multi-line data", "data: one\ndata:two\ndata:  three\n\n", {{"", "one\ntwo\n three", ""}}},
      {"comments and retry", ": keep-alive\nretry: 10\ndata: x\n:more\n\n", {{"", "x", ""}}},
      {"event and id", "event: ping\nid: 7\ndata: {}\n\n", {{"ping", "{}", "7"}}},
      {"event type resets", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1", ""}, {"", "2", ""}}},
      {"blank lines without data", "\n\n: c\n\nevent: x\n\ndata: y\n\n", {{"", "y", ""}}},
      {"field without colon", "data\n\n", {{"", "", ""}}},
      {"empty value", "data:\n\n", {{"", "", ""}}},
      {"done marker", "data: [DONE]\n\n", {{"", "[DONE]", ""}}},
      {"unterminated last event", "data: a\n\ndata: tail", {{"", "a", ""}, {"", "tail", ""}}},
      {"utf-8", "data: 你好 🌍\n\n", {{"", "你好 🌍", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.input), c.want) << c.name;
  }
}

// The stream mixes CRLF, lone CR and LF, so cuts can land between a CR and its LF or inside a
// multi-byte character. Every split must give the same five events.
TEST(SseParser, SplitAtEveryByteBoundaryGivesTheSameEvents) {
  const std::string stream =
      ": hello\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\r\n\r\n"
      "event: x\ndata: a\ndata: b\n\n"
      "data: c\r\rdata: d\r\n\r\n"
      "id: 3\ndata: [DONE]\n\n";
  const auto whole = parse(stream);
  ASSERT_EQ(whole.size(), 5u);
  // Every single cut point, and every piece size.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(parse(stream, {cut}), whole) << "cut at " << cut;
  }
  // The vector holds stream.size()/size pieces of that length. Any shorter remainder goes into the
  // final feed.
  for (size_t size = 1; size < 8; ++size) {
    std::vector<size_t> cuts(stream.size() / size, size);
    EXPECT_EQ(parse(stream, cuts), whole) << "pieces of " << size;
  }
}

// The handler returns false on the second event, so the third event in the same chunk is not
// delivered. The parser then stays stopped: later feed and finish calls still succeed but deliver
// nothing.
TEST(SseParser, HandlerCanStop) {
  SseParser p;
  int n = 0;
  auto h = [&](const SseEvent&) { return ++n < 2; };
  ASSERT_TRUE(p.feed("data: 1\n\ndata: 2\n\ndata: 3\n\n", h).has_value());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(p.stopped());
  ASSERT_TRUE(p.feed("data: 4\n\n", h).has_value());
  ASSERT_TRUE(p.finish(h).has_value());
  EXPECT_EQ(n, 2);
}

// With a 16-byte limit, a pending event over the limit fails even before its line ends. Two data
// lines whose joined value exceeds the limit fail as well.
TEST(SseParser, OversizedEventFails) {
  SseParser p(16);
  auto h = [](const SseEvent&) { return true; };
  auto st = p.feed("data: 0123456789abcdefghij", h);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "event stream: event too large");
  SseParser q(16);
  auto st2 = q.feed("data: 0123456789\ndata: 0123456789\n", h);
  EXPECT_FALSE(st2.has_value());
}

// A line that is not a field, here a JSON error body, produces no event. It is kept, without its
// newline, in stray() so the caller can report it.
TEST(SseParser, StrayLinesAreKeptForTheCaller) {
  SseParser p;
  auto h = [](const SseEvent&) { return true; };
  ASSERT_TRUE(p.feed("{\"error\":{\"message\":\"no balance\"}}\n", h).has_value());
  ASSERT_TRUE(p.finish(h).has_value());
  EXPECT_EQ(p.events(), 0u);
  EXPECT_EQ(p.stray(), "{\"error\":{\"message\":\"no balance\"}}");
}

}  // namespace
}  // namespace quorrin::llm
