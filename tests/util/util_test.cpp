/*
 * Tests for the utility layer: error chains and sentinel identity, early return through
 * TRY_ASSIGN, cancelable contexts with deadlines, values and callbacks, JSON reading and writing
 * with UTF-8 repair and a depth limit, UTF-8 helpers, quoting, string helpers, RFC 3339 time text,
 * paths in POSIX and Windows spelling, and atomic file writes. Most tests loop over a case table
 * and stream the input into each failure message, so a failure names the case. The atomic-write
 * test installs a fault hook and has to clear it before its final writes, or those writes would
 * still fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorrin {
namespace {

// is() matches on this sentinel's identity, not on its text; the first test shows that a plain
// Error with identical text does not match.
const Error ErrTest = Error::sentinel("test sentinel");

TEST(Error, WrapKeepsIdentityAndText) {
  // Each wrap prefixes its text and ": ", outermost first, while is() still finds the sentinel at
  // the bottom of the chain.
  Error e = Error::wrap("outer", Error::wrap("inner", ErrTest));
  EXPECT_EQ(e.text(), "outer: inner: test sentinel");
  EXPECT_TRUE(e.is(ErrTest));
  EXPECT_FALSE(e.is(ErrCanceled));
  EXPECT_FALSE(Error("test sentinel").is(ErrTest));  // same text, other identity
  // wrapped() takes the whole text from the caller rather than prefixing it, yet keeps the
  // sentinel's identity.
  Error custom = Error::wrapped(fmt::format("{}：x", ErrTest.text()), ErrTest);
  EXPECT_TRUE(custom.is(ErrTest));
  struct Payload { int n; };
  // The payload sits on the inner error and is still found by type through the outer wrap.
  Error p = Error::wrap("top", Error("base").with_payload(Payload{7}));
  ASSERT_NE(p.find<Payload>(), nullptr);
  EXPECT_EQ(p.find<Payload>()->n, 7);
}

// Even v gives v/2, and odd v gives an error with the text "odd"; for example, half(6) is 3 and
// half(3) fails.
Result<int> half(int v) {
  if (v % 2) return fail("odd");
  return v / 2;
}
Result<int> quarter(int v) {
  // TRY_ASSIGN returns half's error from quarter at once: quarter(8) goes 8→4→2, while quarter(6)
  // gets 3 and then stops at the odd 3.
  TRY_ASSIGN(int h, half(v));
  TRY_ASSIGN(int q, half(h));
  return q;
}

TEST(Error, TryMacros) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().text(), "odd");
}

TEST(Context, CancelPropagatesToChildrenNotDetached) {
  auto root = Context::background();
  auto child = root->child();
  auto grandchild = child->with_value("k", 42);
  // The detached context takes no cancellation from root or child, as the checks below show.
  auto detached = child->detached();
  int calls = 0;
  // This is registered before the cancel, so root's cancel reaching the grandchild must run it
  // exactly once.
  grandchild->on_done([&] { ++calls; });
  root->cancel();
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(grandchild->done());
  EXPECT_TRUE(grandchild->err()->is(ErrCanceled));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(detached->done());
  ASSERT_NE(grandchild->value("k"), nullptr);
  // The value set on the grandchild is read back as the same int.
  EXPECT_EQ(std::any_cast<int>(*grandchild->value("k")), 42);
  // A callback on an ended context runs at once.
  grandchild->on_done([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, DeadlineEndsWaitsAndFiresCallbacks) {
  auto ctx = Context::background()->with_timeout(std::chrono::milliseconds(50));
  std::atomic<bool> fired{false};
  ctx->on_done([&] { fired = true; });
  auto start = Clock::now();
  // The 10 s wait must end at the 50 ms deadline. The 5 s bound only leaves room for a slow
  // machine.
  EXPECT_FALSE(ctx->wait_for(std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ctx->err()->is(ErrDeadlineExceeded));
  // The callback may finish after the wait returns, so this polls up to 200 × 5 ms = 1 s before
  // checking the atomic flag.
  for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fired);
  // A child inherits the earlier deadline.
  auto parent = Context::background()->with_timeout(std::chrono::milliseconds(10));
  // Asking for an hour under a 10 ms parent must not extend the deadline, because the earlier
  // deadline wins.
  auto child = parent->with_timeout(std::chrono::hours(1));
  ASSERT_TRUE(child->deadline().has_value());
  EXPECT_LE(*child->deadline(), *parent->deadline());
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto ctx = Context::background();
  // Cancels from a second thread after 20 ms; wait() on the main thread must wake rather than
  // block.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx->cancel();
  });
  auto start = Clock::now();
  ctx->wait();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  t.join();
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8AndKeepsOrder) {
  Json j = Json::object();
  j["z"] = 1;
  // The invalid byte becomes the replacement sequence EF BF BD instead of throwing, and keys stay
  // in insertion order (z before a).
  j["a"] = std::string("bad\xff");
  EXPECT_EQ(dump_json(j), "{\"z\":1,\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_FALSE(parse_json("{oops").has_value());
  EXPECT_EQ(parse_json("{\"a\":[1]}")->at("a")[0], 1);
}

TEST(Json, ParseErrorTextIsValidUtf8) {
  // The reader quotes what it stopped at: here half of a character, and a
  // byte that is no text at all.
  for (std::string bad : {std::string("{\"a\":1,\"k:\"\xe7\x99\xbb\"x"), std::string("[\xff\xfe]")}) {
    auto r = parse_json(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("invalid JSON: ")) << r.error().text();
    // The error quotes the bad input, so its text must still be valid UTF-8 after quoting broken
    // bytes.
    EXPECT_TRUE(utf8::valid(r.error().text())) << r.error().text();
  }
}

TEST(Json, LoneSurrogateEscapesDecodeAsReplacement) {
  struct Case {
    const char* text;
    const char* want;  // the decoded string
  } cases[] = {
      {R"(["a\ud83db"])", "a\uFFFDb"},
      {R"(["\ud83d"])", "\uFFFD"},
      {R"(["\ude00x"])", "\uFFFDx"},                       // a low half alone
      {R"(["\ud83d\ude00"])", "\U0001F600"},              // a proper pair stays
      {R"(["\ud83d\ud83d\ude00"])", "\uFFFD\U0001F600"},  // high, then a pair
      {R"(["\\ud83d"])", "\\ud83d"},                     // an escaped backslash, then text
      {R"(["\ud83dq\u0041"])", "\uFFFDqA"},
  };
  // A high escape combines only with a low escape that follows at once; any other unpaired half
  // becomes U+FFFD, and the text after it is kept.
  for (const auto& c : cases) {
    auto j = parse_json(c.text);
    ASSERT_TRUE(j) << c.text << ": " << j.error().text();
    EXPECT_EQ((*j)[0].get<std::string>(), c.want) << c.text;
  }
  // In a key, and in a string the parser reaches after other escapes.
  auto k = parse_json(R"({"\ud800k":"\"\n\udfff"})");
  ASSERT_TRUE(k);
  // Both the key and the value get U+FFFD; on output the quote and the newline are escaped again.
  EXPECT_EQ(dump_json(*k), "{\"\uFFFDk\":\"\\\"\\n\uFFFD\"}");
}

TEST(Json, NestingIsBoundedOnEveryThread) {
  auto nested = [](int depth, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Exactly kMaxJsonDepth levels pass. The object counts as one level, so it may hold
  // kMaxJsonDepth − 1 nested arrays.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, "[", "]")));
  EXPECT_TRUE(parse_json("{\"a\":" + nested(kMaxJsonDepth - 1, "[", "]") + "}"));
  // One level over the limit fails with ErrJsonTooDeep, and its text names the 512 limit.
  auto deep = parse_json(nested(kMaxJsonDepth + 1, "[", "]"));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().is(ErrJsonTooDeep));
  EXPECT_EQ(deep.error().text(), "invalid JSON: nested deeper than 512 levels");
  // Brackets inside strings are text.
  EXPECT_TRUE(parse_json("[\"" + nested(1000, "[", "{") + "\"]"));
  // Far deeper than any stack, on a thread of its own: refused, not crashed.
  std::optional<Error> err;
  // The deep input is parsed on a fresh thread, whose stack can be smaller than main's; the depth
  // check has to refuse it before any stack runs out.
  std::thread([&] {
    std::string huge = "{\"a\":" + nested(200000, "[", "]") + "}";
    auto r = parse_json(huge);
    if (!r) err = r.error();
  }).join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(ErrJsonTooDeep));
  // An unclosed deep text too.
  EXPECT_TRUE(parse_json(nested(100000, "[{\"k\":", "")).error().is(ErrJsonTooDeep));
}

TEST(Json, IntegersFromOutsideAreRangeChecked) {
  struct Case {
    const char* member;
    int64_t want;  // with fallback -7
  } cases[] = {
      {"12", 12},
      {"-12", -12},
      {"12.0", 12},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e3", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", -7},
      {"18446744073709551615", -7},
      {"1e300", -7},
      {"-1e300", -7},
      {"9.3e18", -7},
      {"\"12\"", -7},
      {"true", -7},
      {"null", -7},
  };
  // json_int truncates toward zero (12.9→12, -12.9→-12) and accepts exponents (1e3→1000). Values
  // outside int64, such as 9.3e18 above INT64_MAX ≈ 9.22e18, and non-numbers give the fallback -7.
  for (const auto& c : cases) {
    auto j = parse_json(std::string("{\"n\":") + c.member + "}");
    ASSERT_TRUE(j) << c.member;
    EXPECT_EQ(json_int(*j, "n", -7), c.want) << c.member;
  }
  // json_int64 itself rejects a fraction, while -2^63 is exact as a double and maps to INT64_MIN.
  EXPECT_EQ(json_int64(Json(12.5)), std::nullopt);
  EXPECT_EQ(json_int64(Json(-9223372036854775808.0)), INT64_MIN);
}

TEST(Json, LenientStringMember) {
  struct Case {
    const char* json;
    bool ok;
    const char* want;  // the field after reading "k" into "before"
  };
  const Case cases[] = {
      {R"({"k":"v"})", true, "v"},      {R"({"k":""})", true, ""},         {R"({"other":"v"})", true, "before"},
      {R"({"k":null})", true, "before"}, {R"({"k":3})", false, "before"},   {R"({"k":["v"]})", false, "before"},
      {R"({"k":true})", false, "before"}, {R"(["k","v"])", true, "before"}, {"null", true, "before"},
  };
  // The field is written only for a string member. A missing member, null, or a non-object leaves
  // the field and returns true, while a wrong type leaves it and returns false.
  for (const auto& c : cases) {
    std::string field = "before";
    EXPECT_EQ(json_read_string(*parse_json(c.json), "k", field), c.ok) << c.json;
    EXPECT_EQ(field, c.want) << c.json;
  }
}

TEST(Utf8, ValidSanitizeAndBoundary) {
  std::string s = "a\xE4\xB8\xAD" "b";  // a中b
  EXPECT_TRUE(utf8::valid(s));
  EXPECT_FALSE(utf8::valid("\xC3("));
  EXPECT_EQ(utf8::sanitize("x\xFFy"), "x\xEF\xBF\xBDy");
  // Offset 2 lies inside the three-byte character at bytes 1–3, so the cut backs off to 1; offset
  // 4 is already a boundary. count gives characters, here 3.
  EXPECT_EQ(utf8::cut_boundary(s, 2), 1u);
  EXPECT_EQ(utf8::cut_boundary(s, 4), 4u);
  EXPECT_EQ(utf8::count(s), 3u);
}

TEST(Quote, GoStyle) {
  // Quote and backslash are escaped, and newline becomes \n.
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quote("C:\\w"), "\"C:\\\\w\"");
  EXPECT_EQ(quote("中文"), "\"中文\"");
  // Valid non-ASCII text stays as it is, while control bytes and invalid bytes become \x escapes.
  EXPECT_EQ(quote("\x01\xff"), "\"\\x01\\xff\"");
}

TEST(Strings, TrimSplitReplace) {
  // trim also removes the ideographic space U+3000, not only ASCII whitespace.
  EXPECT_EQ(trim(" \t\u3000x y\n"), "x y");
  // Adjacent separators yield an empty field rather than being merged.
  EXPECT_EQ(split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(replace_all("aXbXc", "X", "--"), "a--b--c");
  EXPECT_TRUE(iequals("Bad Gateway", "bad gateway"));
}

TEST(Time, Rfc3339Nano) {
  using namespace std::chrono;
  SystemTime t = SystemTime(seconds(1700000000)) + milliseconds(120);
  // Trailing zeros of the fraction are dropped (120 ms prints as .12), and a whole second prints
  // no fraction.
  EXPECT_EQ(rfc3339_nano(t), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(rfc3339_nano(SystemTime(seconds(1700000000))), "2023-11-14T22:13:20Z");
  auto back = parse_rfc3339("2023-11-14T22:13:20.12Z");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  // The +08:00 offset is subtracted, so 06:13:20 there is the same instant as 22:13:20 Z on the
  // day before.
  EXPECT_EQ(*parse_rfc3339("2023-11-15T06:13:20+08:00"), SystemTime(seconds(1700000000)));
}

// The civil calendar both ways, around the edges a hand-made conversion
// gets wrong: leap days, century years, times before the epoch.
TEST(Time, CivilCalendarEdges) {
  using namespace std::chrono;
  struct Case { int64_t secs; const char* text; } cases[] = {
      {0, "1970-01-01T00:00:00Z"},           {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},   {4107542400, "2100-03-01T00:00:00Z"},
      {-2208988800, "1900-01-01T00:00:00Z"}, {1709251199, "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_nano(SystemTime(seconds(c.secs))), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, SystemTime(seconds(c.secs))) << c.text;
  }
  // -500 ms prints as the second before the epoch plus .5, so the second is found by flooring, not
  // by truncating toward zero.
  EXPECT_EQ(rfc3339_nano(SystemTime(milliseconds(-500))), "1969-12-31T23:59:59.5Z");
  // Out-of-range days carry into the next month, as timegm does.
  EXPECT_EQ(*parse_rfc3339("2023-02-29T00:00:00Z"), *parse_rfc3339("2023-03-01T00:00:00Z"));
}

TEST(Paths, CleanJoinRel) {
  constexpr auto P = paths::PathStyle::Posix;
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "."}, {"/", "/"}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../a", "../../a"}, {"a/", "a"},
      {"a\\b", "a\\b"}};
  // In Posix style a backslash is an ordinary character. '..' at the root is dropped, leading '..'
  // in a relative path is kept, and empty becomes '.'.
  for (auto& c : cases) EXPECT_EQ(paths::clean(c.in, P), c.out) << c.in;
  EXPECT_EQ(paths::join("/w", "src/a.go", P), "/w/src/a.go");
  EXPECT_EQ(*paths::rel("/w", "/w2/x", P), "../w2/x");
  EXPECT_EQ(*paths::rel("/w", "/w", P), ".");
  // '..foo' is a name, not a parent step, so it does not count as leaving /w.
  EXPECT_EQ(*paths::rel("/w", "/w/..foo", P), "..foo");
  // A relative base against an absolute target has no answer.
  EXPECT_FALSE(paths::rel("w", "/x", P).has_value());
  EXPECT_FALSE(paths::is_abs("C:/x", P));
  EXPECT_EQ(paths::base("/a/b/", P), "b");
  EXPECT_EQ(paths::dir("/a/b", P), "/a");
  // Only the last extension counts.
  EXPECT_EQ(paths::ext("x/y.tar.gz", P), ".gz");
}

// Windows spelling, checked on every system: drives and UNC shares are
// volumes kept by clean and never crossed by rel; '/' is a separator; names
// compare without regard to case.
TEST(Paths, WindowsStyle) {
  constexpr auto W = paths::PathStyle::Windows;
  struct Clean { const char* in; const char* out; } cleans[] = {
      {"C:\\w\\src\\..\\a.go", "C:\\w\\a.go"},
      {"C:/w/src/./a.go", "C:\\w\\src\\a.go"},
      {"C:\\..\\x", "C:\\x"},
      {"C:", "C:"},
      {"C:x\\..\\..\\y", "C:..\\y"},
      {"\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      {"//srv/share/a", "\\\\srv\\share\\a"},
      {"a/b\\", "a\\b"},
      {"\\x", "\\x"},
  };
  // '/' turns into '\\'. Drive-relative "C:x" keeps the '..' steps that climb past its start after
  // the volume, and '..' at a drive or share root is dropped.
  for (auto& c : cleans) EXPECT_EQ(paths::clean(c.in, W), c.out) << c.in;

  struct Abs { const char* in; bool abs; } abss[] = {
      {"C:\\w", true}, {"c:/w", true}, {"\\\\srv\\share\\x", true}, {"C:w", false},
      {"\\w", false},  {"w\\x", false}, {"C:", false},
  };
  // Being absolute needs both a volume and a root separator, so "C:w", "\\w" and bare "C:" are not
  // absolute.
  for (auto& c : abss) EXPECT_EQ(paths::is_abs(c.in, W), c.abs) << c.in;

  struct Rel { const char* base; const char* target; const char* out; } rels[] = {
      {"C:\\w", "C:\\w\\src\\a.go", "src\\a.go"},
      {"C:\\w", "c:\\W\\Src", "Src"},
      {"C:\\w", "C:\\w2\\x", "..\\w2\\x"},
      {"C:\\w", "C:\\W", "."},
      {"C:\\w", "C:\\w\\..foo", "..foo"},
      {"\\\\srv\\share\\w", "\\\\SRV\\share\\w\\x", "x"},
      {"C:\\w", "D:\\w", nullptr},
      {"C:\\w", "\\\\srv\\share\\w", nullptr},
      {"C:\\w", "x", nullptr},
  };
  // Names compare without case, and the result keeps the target's spelling ("Src"). A different
  // drive or share, or a relative target, gives no result.
  for (auto& c : rels) {
    auto r = paths::rel(c.base, c.target, W);
    if (c.out == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.base << " -> " << c.target;
    } else {
      ASSERT_TRUE(r.has_value()) << c.base << " -> " << c.target;
      EXPECT_EQ(*r, c.out) << c.base << " -> " << c.target;
    }
  }
  EXPECT_EQ(paths::join("C:\\w", "src/a.go", W), "C:\\w\\src\\a.go");
  // The parent of a file at the drive root keeps the root separator, while a drive-relative name
  // gives just the drive.
  EXPECT_EQ(paths::dir("C:\\a", W), "C:\\");
  EXPECT_EQ(paths::dir("C:a", W), "C:");
  EXPECT_EQ(paths::dir("a", W), ".");
  // The base of a root is the separator itself.
  EXPECT_EQ(paths::base("C:\\", W), "\\");
  EXPECT_EQ(paths::base("C:\\a\\b.txt", W), "b.txt");
  // The dot belongs to the directory name, so the file has no extension.
  EXPECT_EQ(paths::ext("C:\\a.d\\b", W), "");
}

// A failing step leaves the old file and no temporary file behind; a path
// longer than the old 260-character limit of Windows is written like any
// other.
TEST(AtomicWrite, LeavesOldFileOnFailureAndTakesLongPaths) {
  test::TempDir tmp("qt_atomic_");
  const std::filesystem::path dir = tmp.path();
  std::string p = (dir / "f.txt").string();
  ASSERT_TRUE(write_file_atomic(p, "two"));
  // Both steps are made to fail in turn. After each failure the old content "two" must remain, and
  // f.txt must be the only entry in the directory.
  for (const char* step : {"write", "rename"}) {
    // The variable is static so the capture-less lambda can read it.
    static std::string failing;
    failing = step;
    set_atomic_write_fault_for_test([](const char* s) -> std::optional<Error> {
      if (failing == s) return Error("no space left on device");
      return std::nullopt;
    });
    auto r = write_file_atomic(p, "three");
    ASSERT_FALSE(r) << step;
    EXPECT_EQ(*read_file(p), "two");
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << "temporary file left behind after failing " << step;
  }
  // Clearing the hook is required here, because failing still holds "rename" and the next write
  // would fail.
  set_atomic_write_fault_for_test(nullptr);
  ASSERT_TRUE(write_file_atomic(p, "three"));
  EXPECT_EQ(*read_file(p), "three");
  EXPECT_FALSE(read_file((dir / "missing").string()).has_value());

  std::string deep = tmp.path();
  // Six 60-character segments plus the temp root push the path past 300 characters, and the file
  // name is non-ASCII.
  for (int i = 0; i < 6; ++i) deep = paths::join(deep, std::string(60, static_cast<char>('a' + i)));
  ASSERT_TRUE(make_dirs(deep));
  const std::string long_file = paths::join(deep, "长路径.txt");
  ASSERT_GT(long_file.size(), 300u);
  ASSERT_TRUE(write_file_atomic(long_file, "far"));
  // The second write replaces an existing file at the long path, not only creates one.
  ASSERT_TRUE(write_file_atomic(long_file, "farther"));
  EXPECT_EQ(*read_file(long_file), "farther");
}

}  // namespace
}  // namespace quorrin
