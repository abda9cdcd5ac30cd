#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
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

const Error ErrTest = Error::sentinel("test sentinel");

TEST(Error, WrapKeepsIdentityAndText) {
  Error e = Error::wrap("outer", Error::wrap("inner", ErrTest));
  EXPECT_EQ(e.text(), "outer: inner: test sentinel");
  EXPECT_TRUE(e.is(ErrTest));
  EXPECT_FALSE(e.is(ErrCanceled));
  EXPECT_FALSE(Error("test sentinel").is(ErrTest));  // same text, other identity
  Error custom = Error::wrapped(fmt::format("{}：x", ErrTest.text()), ErrTest);
  EXPECT_TRUE(custom.is(ErrTest));
  struct Payload { int n; };
  Error p = Error::wrap("top", Error("base").with_payload(Payload{7}));
  ASSERT_NE(p.find<Payload>(), nullptr);
  EXPECT_EQ(p.find<Payload>()->n, 7);
}

Result<int> half(int v) {
  if (v % 2) return fail("odd");
  return v / 2;
}
Result<int> quarter(int v) {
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
  auto detached = child->detached();
  int calls = 0;
  grandchild->on_done([&] { ++calls; });
  root->cancel();
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(grandchild->done());
  EXPECT_TRUE(grandchild->err()->is(ErrCanceled));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(detached->done());
  ASSERT_NE(grandchild->value("k"), nullptr);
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
  EXPECT_FALSE(ctx->wait_for(std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ctx->err()->is(ErrDeadlineExceeded));
  for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fired);
  // A child inherits the earlier deadline.
  auto parent = Context::background()->with_timeout(std::chrono::milliseconds(10));
  auto child = parent->with_timeout(std::chrono::hours(1));
  ASSERT_TRUE(child->deadline().has_value());
  EXPECT_LE(*child->deadline(), *parent->deadline());
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto ctx = Context::background();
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
  j["a"] = std::string("bad\xff");
  EXPECT_EQ(dump_json(j), "{\"z\":1,\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_FALSE(parse_json("{oops").has_value());
  EXPECT_EQ(parse_json("{\"a\":[1]}")->at("a")[0], 1);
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
  EXPECT_EQ(utf8::cut_boundary(s, 2), 1u);
  EXPECT_EQ(utf8::cut_boundary(s, 4), 4u);
  EXPECT_EQ(utf8::count(s), 3u);
}

TEST(Quote, GoStyle) {
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quote("C:\\w"), "\"C:\\\\w\"");
  EXPECT_EQ(quote("中文"), "\"中文\"");
  EXPECT_EQ(quote("\x01\xff"), "\"\\x01\\xff\"");
}

TEST(Strings, TrimSplitReplace) {
  EXPECT_EQ(trim(" \t\u3000x y\n"), "x y");
  EXPECT_EQ(split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(replace_all("aXbXc", "X", "--"), "a--b--c");
  EXPECT_TRUE(iequals("Bad Gateway", "bad gateway"));
}

TEST(Time, Rfc3339Nano) {
  using namespace std::chrono;
  SystemTime t = SystemTime(seconds(1700000000)) + milliseconds(120);
  EXPECT_EQ(rfc3339_nano(t), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(rfc3339_nano(SystemTime(seconds(1700000000))), "2023-11-14T22:13:20Z");
  auto back = parse_rfc3339("2023-11-14T22:13:20.12Z");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  EXPECT_EQ(*parse_rfc3339("2023-11-15T06:13:20+08:00"), SystemTime(seconds(1700000000)));
}

TEST(Paths, CleanJoinRel) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "."}, {"/", "/"}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../a", "../../a"}, {"a/", "a"}};
  for (auto& c : cases) EXPECT_EQ(paths::clean(c.in), c.out) << c.in;
  EXPECT_EQ(paths::join("/w", "src/a.go"), "/w/src/a.go");
  EXPECT_EQ(*paths::rel("/w", "/w2/x"), "../w2/x");
  EXPECT_EQ(*paths::rel("/w", "/w"), ".");
  EXPECT_EQ(*paths::rel("/w", "/w/..foo"), "..foo");
  EXPECT_FALSE(paths::rel("w", "/x").has_value());
  EXPECT_EQ(paths::base("/a/b/"), "b");
  EXPECT_EQ(paths::dir("/a/b"), "/a");
  EXPECT_EQ(paths::ext("x/y.tar.gz"), ".gz");
}

class AtomicWrite : public ::testing::Test {
 protected:
  void TearDown() override { set_atomic_write_fault_for_test(nullptr); }
  test::TempDir tmp_{"qt_atomic_"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(AtomicWrite, KeepsModeAndLeavesOldFileOnFailure) {
  std::string p = (dir_ / "f.txt").string();
  ASSERT_TRUE(write_file_atomic(p, "one"));
  ::chmod(p.c_str(), 0750);
  ASSERT_TRUE(write_file_atomic(p, "two"));
  struct stat st{};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(*read_file(p), "two");

  for (const char* step : {"write", "rename"}) {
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
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << "temporary file left behind after failing " << step;
  }
  set_atomic_write_fault_for_test(nullptr);
  EXPECT_TRUE(write_file_atomic(p, "x", {.force_mode = 0600}));
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(read_file((dir_ / "missing").string()).has_value());
}

}  // namespace
}  // namespace quorrin
