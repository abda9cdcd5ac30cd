/*
 * Tests how an address is pulled out of free-form model text, how HTML is reduced to plain text,
 * and how the web fetch tool behaves against a local loopback HTTP server. Each WebFetchTest
 * registers all its routes in SetUp before starting the server, and reads the port and origin only
 * after start. Tool calls go through MakeWebFetchTool().Run with a context. A success comes back
 * as a url/content envelope, and a failure as an error that names the address. TearDown stops the
 * server and clears the shared fetch timeout override, so a shortened timeout does not leak into
 * the next test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/loopback_server.hpp"
#include "tools/web/fetch.hpp"
#include "tools/web/web_tools.hpp"

namespace quorrin::tools::web {
namespace {

using namespace std::chrono_literals;

// Wrappers such as backticks, quotes, a "URL:" label, a JSON url field or a code fence are peeled
// off, and trailing sentence punctuation is dropped. A scheme-less host inside JSON is kept as
// written, while a bare one in prose yields empty.
TEST(FetchURL, FindsTheAddressInWhatTheModelWrote) {
  struct Case {
    const char* raw;
    const char* want;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", "https://example.com/a?b=1"},
      {"  `\"http://example.com/x\"`  ", "http://example.com/x"},
      {"URL: https://example.com/y", "https://example.com/y"},
      {R"({"url":" example.com/docs "})", "example.com/docs"},
      {R"(```json
{"url":"https://example.com/fenced"}
```)", "https://example.com/fenced"},
      {"Please read http://example.com/guide.html. Then summarise it.", "http://example.com/guide.html"},
      {"see (https://example.com/a,b;", "https://example.com/a,b"},
      {"https://example.com/page and tell me what it says", "https://example.com/page"},
      {"example.com", ""},
      {"   ", ""},
      {R"({"url":""})", ""},
  };
  // The raw text is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(fetchURL(c.raw), c.want) << c.raw;
}

// Head, style, script, svg and noscript content vanish, with tag names matched in any case and
// even with a space before the closing bracket. Title text stays, blocks become blank-line breaks
// and br a single newline. Runs of blank lines and of &nbsp; collapse, and entities are decoded
// one round only, so &amp;lt; stays &lt; and &copy; is left as written.
TEST(HtmlToText, ReducesMarkupToReadableText) {
  const std::string html =
      "<!DOCTYPE html><html><head><title>T</title><style>p{color:red}</style>"
      "<script type=\"x\">var a = '<p>';</script></head><body>\n"
      "<!-- a\ncomment --><h1>Title</h1><div>One&nbsp;&nbsp;two &amp;lt; &lt;three&gt; &quot;q&quot; &#39;s&apos; &copy;</div>"
      "<p>Para<br/>line</p>\n\n\n\n<ul><li>item <b>bold</b></li></ul><SVG><path d='x'/></svg><noscript>ns</noscript>"
      "<SCRIPT>bad()</SCRIPT >end\r\n</body></html>";
  EXPECT_EQ(htmlToText(html), "T\n\nTitle\n\nOne two &lt; <three> \"q\" 's' &copy;\n\nPara\nline\n\nitem bold\n\nend");
  EXPECT_TRUE(looksLikeHTML("  <HTML lang=en>"));
  EXPECT_TRUE(looksLikeHTML("<!doctype HTML>"));
  // Detection does not scan the whole body: a tag after 2048 spaces is not found.
  EXPECT_FALSE(looksLikeHTML(std::string(2048, ' ') + "<html>"));
}

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /r1 redirects with the default status and /r2 with 301, so reaching /page takes two hops.
    server.http.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2"); });
    server.http.Get("/r2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page", 301); });
    // Echoes the User-Agent, Accept and Accept-Language headers into the body, so the test sees
    // exactly which headers the fetcher sent.
    server.http.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.get_header_value("User-Agent") + "|" + req.get_header_value("Accept") + "|" +
                         req.get_header_value("Accept-Language");
      res.set_content("<html><body><p>Hello</p><script>x()</script>" + seen + "</body></html>",
                      "text/html; charset=utf-8");
    });
    // Redirects to itself endlessly; the fetcher must give up and report an error.
    server.http.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    // Status 204 carries no body, yet the tool still reports it as a failure.
    server.http.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // HTML served as text/plain: the body is sniffed and reduced anyway.
    server.http.Get("/plain-html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><p>converted</p></html>", "text/plain");
    });
    server.http.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\n  \"a\": \"<b>kept</b>\"\n}", "application/json");
    });
    // A 3 MiB body, larger than the 2097152-byte cap checked in BodiesByKind.
    server.http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 * 1024 * 1024, 'a'), "text/plain");
    });
    // Holds the reply for two seconds, so a 300 ms timeout or a 100 ms cancel always fires first.
    server.http.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server.nap(2s);
      res.set_content("late", "text/plain");
    });
    server.start();
    port = server.port();
    base = server.origin();
  }
  void TearDown() override {
    server.stop();
    // Shared state across tests, so it is put back to 0ms after every test.
    setWebFetchTimeoutForTest(0ms);
  }

  // A fresh tool for each call; raw goes in as written, so tests can pass a bare URL, JSON or
  // prose.
  ToolResult fetch(const std::string& raw, const ContextPtr& ctx = Context::background()) {
    return MakeWebFetchTool().Run(ctx, raw);
  }

  test::LoopbackServer server;
  int port = 0;
  std::string base;
};

TEST_F(WebFetchTest, FollowsRedirectsAndReducesHtml) {
  auto r = fetch(R"({"url":")" + base + R"(/r1"})");
  ASSERT_FALSE(r.error) << r.error->text();
  // The envelope names the address as requested (/r1), while the content comes from /page with its
  // script removed.
  EXPECT_EQ(r.output,
            "<url>" + base + "/r1</url>\n<content>\nHello\n"
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
            "Safari/537.36|text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|zh-CN,zh;q=0.9,en;q=0.8"
            "\n</content>");
  auto loop = fetch(base + "/loop");
  ASSERT_TRUE(loop.error);
  // rfind(prefix, 0) == 0 is a starts-with test; the reason that follows the prefix is left
  // unchecked.
  EXPECT_EQ(loop.error->text().rfind("cannot fetch \"" + base + "/loop\": ", 0), 0u) << loop.error->text();
}

TEST_F(WebFetchTest, FailureStatusesNameTheFinalUrl) {
  auto r = fetch(base + "/missing");
  ASSERT_TRUE(r.error);
  // The status code is followed by its reason phrase.
  EXPECT_EQ(r.error->text(), "cannot fetch \"" + base + "/missing\": HTTP 404 Not Found");
  auto e = fetch(base + "/empty");
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->text(), "cannot fetch \"" + base + "/empty\": HTTP 204 No Content");
}

TEST_F(WebFetchTest, BodiesByKind) {
  auto plain = fetch(base + "/plain-html");
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(plain.output, "<url>" + base + "/plain-html</url>\n<content>\nconverted\n</content>");
  // Prose around the address is stripped, and a JSON body passes through unchanged, markup inside
  // its strings included.
  auto json = fetch("Fetch " + base + "/json. Thanks");
  ASSERT_FALSE(json.error);
  EXPECT_EQ(json.output, "<url>" + base + "/json</url>\n<content>\n{\n  \"a\": \"<b>kept</b>\"\n}\n</content>");
  auto big = fetch(base + "/big");
  ASSERT_FALSE(big.error);
  const std::string head = "<url>" + base + "/big</url>\n<content>\n";
  // 2097152 of the 3145728 bytes are kept, then a blank line and a note that gives the cap.
  EXPECT_EQ(big.output, head + std::string(2097152, 'a') + "\n\n(truncated at 2097152 bytes)\n</content>");
}

TEST_F(WebFetchTest, AddressWithoutSchemeGetsHttps) {
  // The local server speaks plain HTTP, so the https attempt fails; the
  // error shows which address was tried.
  auto r = fetch(R"({"url":"127.0.0.1:)" + std::to_string(port) + R"(/json"})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text().rfind("cannot fetch \"https://127.0.0.1:" + std::to_string(port) + "/json\": ", 0), 0u)
      << r.error->text();
  // Text with no address and a file: address both get the same empty-address error.
  EXPECT_EQ(fetch("nothing to see").error->text(), "url must be a non-empty string");
  EXPECT_EQ(fetch("file:///etc/passwd").error->text(), "url must be a non-empty string");
}

TEST_F(WebFetchTest, StallingServerTimesOutAndCancellationStops) {
  // 300 ms against the 2 s stall forces the timeout path.
  setWebFetchTimeoutForTest(300ms);
  auto r = fetch(base + "/stall");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text().rfind("cannot fetch \"" + base + "/stall\": ", 0), 0u) << r.error->text();
  EXPECT_NE(r.error->text().find("timed out"), std::string::npos) << r.error->text();

  // With the override cleared, only the canceller, after 100 ms, stops the second fetch.
  setWebFetchTimeoutForTest(0ms);
  auto ctx = Context::background()->child();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx->cancel();
  });
  auto c = fetch(base + "/stall", ctx);
  canceller.join();
  ASSERT_TRUE(c.error);
  EXPECT_TRUE(is_cancellation(*c.error)) << c.error->text();
}

}  // namespace
}  // namespace quorrin::tools::web
