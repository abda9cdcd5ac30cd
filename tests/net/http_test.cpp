// The HTTP layer against a real server on loopback: cookies, the body cap,
// redirects, time-outs, cancellation and connection reuse.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/cookie.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_server.hpp"
#include "support/scripted_http.hpp"
#include "support/platform_only.hpp"

namespace quorrin::net {
namespace {

using namespace std::chrono_literals;

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Returns the ExchangeFailure inside e; when there is none, it records a test failure and returns
// an empty one, so callers can read its fields without null checks.
const ExchangeFailure& failureOf(const Error& e) {
  static const ExchangeFailure none;
  const auto* why = e.find<ExchangeFailure>();
  EXPECT_NE(why, nullptr) << e.text();
  return why != nullptr ? *why : none;
}

// The cases run over the program's client (the small one for these
// plain-http servers) and over libcurl's.
enum class Backend { chosen, curl };

// Parameterised by Backend. Each test gets its own pair of loopback servers: server with all the
// routes, and other as a second origin for cross-host redirects.
class HttpTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto& s = server.http;
    // /echo reflects the Cookie and Authorization headers it received, so tests can see exactly
    // what the client sent.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("cookie=" + req.get_header_value("Cookie") + "|auth=" + req.get_header_value("Authorization"),
                      "text/plain");
    });
    // Two Set-Cookie headers with different attributes, for the parsing checks on head.cookies.
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=s1; Path=/; HttpOnly");
      res.set_header("Set-Cookie", "refresh=r2; Max-Age=600; Secure; Domain=example.test");
      res.set_content("{}", "application/json");
    });
    s.Get("/hop-here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    // Redirects to the other server, a different origin because the port differs.
    s.Get("/hop-away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.origin() + "/echo");
    });
    s.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2"); });
    // /r1 hops to /r2 and /r2 to /echo: two redirects in all.
    s.Get("/r2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 301); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3000, 'b'), "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // The 5 s nap far outlasts the 200 ms limits the time-out test sets.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server.nap(5s);
      res.set_content("late", "text/plain");
    });
    // "first", then nothing until the server stops.
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // After the first 5 bytes the provider keeps the chunked stream open, writing nothing, until
      // the server stops or the client goes away.
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first", 5);
        server.nap(20ms);
        return !server.stopping() && sink.is_writable();
      });
    });
    server.start();
    other.http.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("cookie=" + req.get_header_value("Cookie") + "|auth=" + req.get_header_value("Authorization"),
                      "text/plain");
    });
    other.start();
    base = server.origin();
  }

  test::LoopbackServer server;
  test::LoopbackServer other;
  std::string base;
  // Picked per parameter when the fixture is built; NewHttpClient is the program's own choice of
  // client.
  std::shared_ptr<HttpClient> http = GetParam() == Backend::curl ? NewCurlClient() : NewHttpClient();
};

TEST(Cookies, SetCookieHeaders) {
  struct Case {
    const char* header;
    std::optional<Cookie> want;
  };
  auto cookie = [](const char* n, const char* v) {
    Cookie c;
    c.name = n;
    c.value = v;
    return c;
  };
  Cookie full = cookie("sid", "abc");
  full.path = "/";
  full.domain = "example.com";
  full.max_age = 60;
  full.secure = true;
  full.http_only = true;
  Cookie cleared = cookie("ref", "");
  cleared.expires = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Attribute names match in any case, surrounding quotes are removed, spaces around name and
  // value are trimmed, an unparsable Max-Age is ignored, and only the first = splits name from
  // value; an empty name, no = or an empty header yields nothing.
  const Case cases[] = {
      {"sid=abc; Path=/; HttpOnly; SECURE; Max-Age=60; Domain=example.com", full},
      {"q=\"x y\"", cookie("q", "x y")},
      {" a = b ; max-age=soon", cookie("a", "b")},
      {"ref=; Expires=Wed, 21 Oct 2015 07:28:00 GMT", cleared},
      {"t=a=b", cookie("t", "a=b")},
      {"=v", std::nullopt},
      {"novalue", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseSetCookie(c.header);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
    if (!got) continue;
    EXPECT_EQ(got->name, c.want->name) << c.header;
    EXPECT_EQ(got->value, c.want->value) << c.header;
    EXPECT_EQ(got->path, c.want->path) << c.header;
    EXPECT_EQ(got->domain, c.want->domain) << c.header;
    EXPECT_EQ(got->expires, c.want->expires) << c.header;
    EXPECT_EQ(got->max_age, c.want->max_age) << c.header;
    EXPECT_EQ(got->secure, c.want->secure) << c.header;
    EXPECT_EQ(got->http_only, c.want->http_only) << c.header;
  }
  // The empty value is skipped and the first non-empty one, x, is returned.
  EXPECT_EQ(FindCookie({cookie("r", ""), cookie("r", "x"), cookie("r", "y")}, "r"), "x");
  EXPECT_EQ(FindCookie({cookie("s", "x")}, "r"), std::nullopt);
}

TEST_P(HttpTest, CookiesGoOutAndComeBackPerExchange) {
  Request req = get(base + "/echo");
  req.cookies = {Cookie{"a", "1"}, Cookie{"refresh", "tok"}};
  auto sent = http->Fetch(Context::background(), req, 1024);
  ASSERT_TRUE(sent) << sent.error().text();
  // Cookies are joined with "; " in the order given.
  EXPECT_EQ(sent->body, "cookie=a=1; refresh=tok|auth=");

  auto login = http->Fetch(Context::background(), get(base + "/login"), 1024);
  ASSERT_TRUE(login) << login.error().text();
  // Both Set-Cookie headers are parsed into head.cookies, in order.
  ASSERT_EQ(login->head.cookies.size(), 2u);
  EXPECT_EQ(login->head.cookies[0].name, "session");
  EXPECT_TRUE(login->head.cookies[0].http_only);
  EXPECT_EQ(FindCookie(login->head.cookies, "refresh"), "r2");
  EXPECT_EQ(login->head.cookies[1].max_age, 600);

  // Nothing is remembered: the next exchange sends no cookie.
  auto after = http->Fetch(Context::background(), get(base + "/echo"), 1024);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "cookie=|auth=");
}

TEST_P(HttpTest, CookiesAndAuthorizationStayWithTheirHost) {
  struct Case {
    const char* path;
    const char* want;
  };
  // A redirect on the same host keeps both the cookie and Authorization; one to the other server
  // drops both.
  const Case cases[] = {
      {"/hop-here", "cookie=refresh=tok|auth=Bearer k"},
      {"/hop-away", "cookie=|auth="},
  };
  for (const auto& c : cases) {
    Request req = get(base + c.path);
    req.headers = {{"Authorization", "Bearer k"}};
    req.cookies = {Cookie{"refresh", "tok"}};
    auto r = http->Fetch(Context::background(), req, 1024);
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->body, c.want) << c.path;
  }
}

TEST_P(HttpTest, RequestsThatCouldInjectAreRefused) {
  struct Case {
    Request req;
    const char* want;
  };
  Request bad_cookie = get(base + "/echo");
  bad_cookie.cookies = {Cookie{"x", "1; admin=1"}};
  Request bad_name = get(base + "/echo");
  bad_name.cookies = {Cookie{"a=b", "1"}};
  Request bad_header = get(base + "/echo");
  bad_header.headers = {{"X-Note", "a\r\nX-Admin: 1"}};
  Request bad_url = get(base + "/echo\r\nX: 1");
  // Each value holds a CR/LF or a separator that would smuggle in a cookie or a header, so the
  // request must fail; for the URL, only the failure is checked, not its text.
  const Case cases[] = {
      {bad_cookie, "http request: invalid cookie \"x\""},
      {bad_name, "http request: invalid cookie \"a=b\""},
      {bad_header, "http request: invalid header \"X-Note\""},
      {bad_url, nullptr},
  };
  for (const auto& c : cases) {
    auto r = http->Fetch(Context::background(), c.req, 1024);
    ASSERT_FALSE(r) << c.req.url;
    if (c.want != nullptr) {
      EXPECT_EQ(r.error().text(), c.want);
    }
  }
}

TEST_P(HttpTest, BodyCapAndErrorBodies) {
  struct Case {
    std::size_t cap;
    std::size_t want_size;
    bool truncated;
  };
  // Example: cap 2999 returns 2999 bytes marked truncated; cap 3000 matches the 3000-byte body
  // exactly and is not truncated.
  const Case cases[] = {{1000, 1000, true}, {2999, 2999, true}, {3000, 3000, false}, {5000, 3000, false}};
  for (const auto& c : cases) {
    Request req = get(base + "/big");
    auto r = http->Fetch(Context::background(), req, c.cap);
    ASSERT_TRUE(r) << c.cap << ": " << r.error().text();
    EXPECT_EQ(r->body, std::string(c.want_size, 'b')) << c.cap;
    EXPECT_EQ(r->truncated, c.truncated) << c.cap;
  }

  // ErrorBody::read keeps a 404's body and ErrorBody::skip returns the head with an empty body;
  // neither turns the 404 into a failure.
  auto read = http->Fetch(Context::background(), get(base + "/missing"), 1024, ErrorBody::read);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->head.status, 404);
  // status_text holds both the code and the reason.
  EXPECT_EQ(read->head.status_text, "404 Not Found");
  EXPECT_EQ(read->head.header("content-type"), "text/plain");
  EXPECT_EQ(read->body, "gone");
  auto skipped = http->Fetch(Context::background(), get(base + "/missing"), 1024, ErrorBody::skip);
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(skipped->head.status, 404);
  EXPECT_EQ(skipped->body, "");
}

TEST_P(HttpTest, RedirectLimitAndSchemes) {
  struct Case {
    const char* path;
    int max_redirects;
    int want_status;          // 0: the exchange fails
    const char* want_url;     // final URL, relative to the server
    const char* want_reason;  // part of the failure
  };
  // Example: /r1 needs two hops, so a budget of 2 reaches /echo, 1 fails, and 0 returns the 302
  // itself with its URL unchanged.
  const Case cases[] = {
      {"/r1", 10, 200, "/echo", nullptr},
      {"/r1", 2, 200, "/echo", nullptr},
      {"/r1", 1, 0, nullptr, "Maximum (1) redirects followed"},
      {"/r1", 0, 302, "/r1", nullptr},
      {"/loop", 10, 0, nullptr, "Maximum (10) redirects followed"},
      {"/to-file", 10, 0, nullptr, "file"},
      {"/to-ftp", 10, 0, nullptr, "ftp"},
  };
  for (const auto& c : cases) {
    Request req = get(base + c.path);
    req.max_redirects = c.max_redirects;
    auto r = http->Fetch(Context::background(), req, 1024);
    if (c.want_status == 0) {
      ASSERT_FALSE(r) << c.path;
      const std::string prefix = "Get \"" + base + c.path + "\": ";
      // Failures start with Get and the original URL, and carry status 0 because no final head
      // arrived.
      EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
      EXPECT_NE(r.error().text().find(c.want_reason), std::string::npos) << r.error().text();
      EXPECT_EQ(failureOf(r.error()).status, 0) << c.path;
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->head.status, c.want_status) << c.path;
    EXPECT_EQ(r->head.url, base + c.want_url) << c.path;
  }
  // With no redirects allowed, the 302's Location header is visible to the caller.
  Request once = get(base + "/r1");
  once.max_redirects = 0;
  auto r = http->Fetch(Context::background(), once, 1024);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.header("Location"), "/r2");
}

TEST_P(HttpTest, CancellationMidBodyEndsTheExchange) {
  auto ctx = Context::background()->child();
  std::string body;
  int status = 0;
  Sink sink;
  sink.on_head = [&](const ResponseHead& h) { status = h.status; };
  // Cancels after the first piece; the trickle then holds the stream open, so the cancel lands
  // mid-body.
  sink.on_body = [&](std::string_view b) {
    body.append(b);
    // From another thread, as a user's stop arrives.
    std::thread([ctx] { ctx->cancel(); }).detach();
    return true;
  };
  Status st = http->Stream(ctx, get(base + "/trickle"), sink);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrCanceled)) << st.error().text();
  EXPECT_EQ(st.error().text(), "context canceled");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "first");
  // The failure keeps the 200 that had already reached the reader.
  EXPECT_EQ(failureOf(st.error()).status, 200);

  // An ended context sends nothing at all.
  auto again = http->Fetch(ctx, get(base + "/echo"), 1024);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_cancellation(again.error()));
}

TEST_P(HttpTest, TimeOutsEndAStallingExchange) {
  Request req = get(base + "/stall");
  // The request's own 200 ms time-out gives a transport failure, not a cancellation.
  req.timeout = 200ms;
  auto r = http->Fetch(Context::background(), req, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Get \"" + base + "/stall\": ", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
  EXPECT_EQ(failureOf(r.error()).status, 0);
  EXPECT_FALSE(is_cancellation(r.error()));

  // A context deadline ends it too, as the context's own error.
  auto ctx = Context::background()->with_timeout(200ms);
  auto d = http->Fetch(ctx, get(base + "/stall"), 1024);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is(ErrDeadlineExceeded)) << d.error().text();
}

TEST_P(HttpTest, FinishedConnectionsAreReused) {
  // /port echoes the client's source port, so equal bodies mean one connection served both
  // requests.
  auto first = http->Fetch(Context::background(), get(base + "/port"), 64);
  auto second = http->Fetch(Context::background(), get(base + "/port"), 64);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
  // No proxy is chosen for the loopback server.
  EXPECT_EQ(http->ProxyFor(base), std::nullopt);
}

TEST_P(HttpTest, AKeptConnectionTheServerClosedMeanwhileIsReplaced) {
  // The server keeps each connection in its answer's head but drops it
  // after 10 ms idle: each later exchange finds the kept one dead and
  // starts over on a fresh one, with nothing reported to the caller.
  test::LoopbackServer closing;
  closing.http.set_keep_alive_timeout(0);
  // n counts the handler's calls, so bodies 1, 2 and 3 show each POST was handled exactly once
  // even though the kept connection died.
  closing.http.Post("/n", [n = 0](const httplib::Request&, httplib::Response& res) mutable {
    res.set_content(std::to_string(++n), "text/plain");
  });
  closing.start();
  for (const char* want : {"1", "2", "3"}) {
    Request req = get(closing.origin() + "/n");
    req.method = "POST";
    req.body = "{}";
    auto r = http->Fetch(Context::background(), req, 64);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, want);
    // The pause gives the server time to close the idle connection before the next request.
    std::this_thread::sleep_for(100ms);
  }
}

TEST_P(HttpTest, ARequestTheServerDropsOnAKeptConnectionGoesOutOnceMore) {
  // The second request arrives on the connection the first one left open,
  // and the server closes it without a word: the client cannot tell this
  // from a close that crossed the request on the wire, so it sends the
  // request once more, on a fresh connection. A fresh connection closed
  // the same way is the server's answer, an empty one.
  for (const char* method : {"GET", "POST"}) {
    test::RawServer dropping([](int n, const std::string&) {
      // Call 2 closes without answering; the other calls answer with their number and keep the
      // connection.
      if (n == 2) return test::RawServer::Answer{{}, true};
      return test::RawServer::Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(n)}, false};
    });
    Request req = get(dropping.origin() + "/n");
    req.method = method;
    req.body = std::string(method) == "POST" ? "{}" : "";
    auto first = http->Fetch(Context::background(), req, 64);
    ASSERT_TRUE(first) << method << ": " << first.error().text();
    EXPECT_EQ(first->body, "1") << method;
    auto second = http->Fetch(Context::background(), req, 64);
    ASSERT_TRUE(second) << method << ": " << second.error().text();
    // Body 3 means the repeated request was the third call, made on a new connection.
    EXPECT_EQ(second->body, "3") << method;
    // Two connections: the first carried calls 1 and 2, the second call 3.
    EXPECT_EQ(dropping.connections(), 2) << method;
    auto seen = dropping.requests();
    ASSERT_EQ(seen.size(), 3u) << method;
    EXPECT_EQ(seen[2], seen[1]) << method << ": the same request, once more";
  }

  // A server that drops every request: the repeat gets nothing either, so the failure has no head
  // and carries the URL prefix.
  test::RawServer silent([](int, const std::string&) { return test::RawServer::Answer{{}, true}; });
  auto r = http->Fetch(Context::background(), get(silent.origin() + "/"), 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(failureOf(r.error()).status, 0);
  EXPECT_EQ(r.error().text().rfind("Get \"" + silent.origin() + "/\": ", 0), 0u) << r.error().text();
}

// Windows has one client (the system's); elsewhere plain http goes through
// the built-in client and everything else through libcurl, so both run.
std::vector<Backend> Backends() {
  if (test::OnWindows()) return {Backend::chosen};
  return {Backend::chosen, Backend::curl};
}

// Names the instances Chosen and Curl in test output.
INSTANTIATE_TEST_SUITE_P(Clients, HttpTest, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return info.param == Backend::curl ? "Curl" : "Chosen"; });

// Fetch's cap over a body split at every boundary gives the same result.
TEST(FetchCap, AnySplitGivesTheSameBody) {
  // Example: cap 5, cut 3 sends 012 then 3456789abcdef, and the body must still be 01234, marked
  // truncated.
  const std::string full = "0123456789abcdef";
  for (std::size_t cap : {std::size_t{0}, std::size_t{5}, full.size() - 1, full.size(), full.size() + 3}) {
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
      test::ScriptedHttp http;
      test::ScriptedAnswer a;
      a.head.status = 200;
      a.pieces = {full.substr(0, cut), full.substr(cut)};
      // A failure after the body counts only when the reader wanted more.
      a.fail_after = "connection reset";
      http.enqueue(a);
      auto r = http.Fetch(Context::background(), get("http://scripted/"), cap);
      // A cap of 16 or more means the reader wants the whole body, so the trailing reset is
      // reported; below that the reader stopped early and the reset is ignored, even with cap 0.
      if (cap >= full.size()) {
        ASSERT_FALSE(r) << cap << "/" << cut;
        EXPECT_EQ(r.error().text(), "connection reset");
        continue;
      }
      ASSERT_TRUE(r) << cap << "/" << cut << ": " << r.error().text();
      EXPECT_EQ(r->body, full.substr(0, cap)) << cap << "/" << cut;
      EXPECT_TRUE(r->truncated);
    }
  }
}

}  // namespace
}  // namespace quorrin::net
