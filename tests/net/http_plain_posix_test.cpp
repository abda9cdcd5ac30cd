// The small plain-http client against a raw socket server that answers
// with exactly the bytes a case scripts (support/raw_server.hpp): framings
// cpp-httplib never sends, broken answers, kept connections the server
// closed, and a redirect that leaves for https.
#include "net/http_plain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/raw_server.hpp"
#include "support/scripted_http.hpp"

namespace quorrin::net {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::RawServer;
using Answer = RawServer::Answer;

// Splits a reply into one-byte pieces so that every byte can arrive on its own, checking that the
// parser copes with any split.
std::vector<std::string> byteByByte(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Builds the plain client with default options and a factory that hands out fallback, the client
// that takes over where the plain one stops.
std::shared_ptr<HttpClient> plainWith(std::shared_ptr<HttpClient> fallback) {
  return NewPlainClient({}, [fallback] { return fallback; });
}

TEST(PlainUrl, PartsAndRedirectTargets) {
  struct Parse {
    const char* url;
    const char* want;  // "scheme host port target", or nullptr: refused
  };
  // Each want string is scheme, host, port and target joined by spaces; fragments are dropped, the
  // scheme matches in any case, spaces become %20, default ports are filled in, and a missing path
  // becomes /.
  const Parse parses[] = {
      {"http://127.0.0.1:8080/v1/chat?x=1#frag", "http 127.0.0.1 8080 /v1/chat?x=1"},
      {"HTTP://Example.test", "http Example.test 80 /"},
      {"https://h.test/a b", "https h.test 443 /a%20b"},
      {"http://[::1]:9/x", "http ::1 9 /x"},
      {"http://h.test?q", "http h.test 80 /?q"},
      {"http://user:pw@h.test/", nullptr},
      {"http://h.test:0/", nullptr},
      {"http://h.test:99999/", nullptr},
      {"http://:80/", nullptr},
      {"ftp://h.test/", nullptr},
      {"h.test/x", nullptr},
  };
  for (const auto& c : parses) {
    auto u = ParsePlainUrl(c.url);
    // Refused: user info, port 0 or above 65535, an empty host, schemes other than http and https,
    // and no scheme at all.
    if (c.want == nullptr) {
      EXPECT_FALSE(u) << c.url;
      continue;
    }
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->scheme + " " + u->host + " " + std::to_string(u->port) + " " + u->target, c.want) << c.url;
  }
  // authority keeps the brackets around an IPv6 host; origin drops a port equal to the default.
  EXPECT_EQ(ParsePlainUrl("http://[::1]:9/")->authority(), "[::1]:9");
  EXPECT_EQ(ParsePlainUrl("http://h.test:80/")->origin(), "http://h.test");

  struct Resolve {
    const char* location;
    const char* want;
  };
  const auto base = *ParsePlainUrl("http://h.test:81/a/b/c?q=1");
  // Example: d against /a/b/c replaces the last segment, giving /a/b/d; ../d?z climbs one level to
  // /a/d and takes the new query; dot segments above the root stop at /. Other schemes pass
  // through unchanged.
  const Resolve resolves[] = {
      {"https://o.test/x", "https://o.test/x"},
      {"//o.test/y", "http://o.test/y"},
      {"/top", "http://h.test:81/top"},
      {"d", "http://h.test:81/a/b/d"},
      {"../d?z", "http://h.test:81/a/d?z"},
      {"../../../../d", "http://h.test:81/d"},
      {"?r=2", "http://h.test:81/a/b/c?r=2"},
      {"./", "http://h.test:81/a/b/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : resolves) EXPECT_EQ(ResolveLocation(base, c.location), c.want) << c.location;
}

TEST(PlainClient, FramingsAndBrokenAnswers) {
  // The extension after the chunk size and the trailer line after the zero chunk must both be
  // skipped.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int want_status;         // the head's status (0: none reached the reader)
    const char* want_body;   // nullptr: the exchange fails
    const char* want_error;  // the error's text, after "Get \"<url>\": " when no head was reached
  };
  // Example for short body: Content-Length 9 with 6 bytes sent leaves 3 remaining. The size and
  // length errors come before any head reaches the reader, so their status is 0.
  const Case cases[] = {
      {"chunked, with an extension and a trailer", {chunked}, 200, "hello world", nullptr},
      {"chunked, a byte at a time", byteByByte(chunked), 200, "hello world", nullptr},
      {"content-length", {"HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nabc"}, 201, "abc", nullptr},
      {"to the end of the connection", {"HTTP/1.0 200 OK\r\n\r\nall ", "of it"}, 200, "all of it", nullptr},
      {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       200, "ok", nullptr},
      {"bare line feeds", {"HTTP/1.1 404\nContent-Length: 1\n\nx"}, 404, "x", nullptr},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, "", nullptr},
      {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabcdef"}, 200, nullptr,
       "transfer closed with 3 bytes remaining to read"},
      {"chunked, cut", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"}, 200, nullptr,
       "transfer closed with outstanding read data remaining"},
      {"bad chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, 0, nullptr,
       "invalid chunk size"},
      {"oversized chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n"}, 0,
       nullptr, "invalid chunk size"},
      {"bad length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}, 0, nullptr, "Invalid Content-Length: -1"},
      {"nothing", {}, 0, nullptr, "Empty reply from server"},
      {"not http", {"SSH-2.0-OpenSSH\r\n\r\n"}, 0, nullptr, "Received HTTP/0.9 when not allowed"},
      {"head too large", {"HTTP/1.1 200 OK\r\nX: " + std::string(110 * 1024, 'a')}, 0, nullptr,
       "Too large response headers"},
  };
  // Each case gets its own server that answers with the case's pieces, and a fresh client.
  for (const auto& c : cases) {
    RawServer server([&](int, const std::string&) { return Answer{c.pieces}; });
    auto http = plainWith(nullptr);
    std::string url = server.origin() + "/x";
    int status = 0;
    std::string body;
    Sink sink;
    sink.on_head = [&](const ResponseHead& h) { status = h.status; };
    sink.on_body = [&](std::string_view b) {
      body.append(b);
      return true;
    };
    Status st = http->Stream(Context::background(), get(url), sink);
    EXPECT_EQ(status, c.want_status) << c.name;
    if (c.want_body != nullptr) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(body, c.want_body) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    // Errors before any head carry the Get "url": prefix, errors after a head only the reason; in
    // both cases the ExchangeFailure's reason is the bare text.
    std::string want = c.want_status != 0 ? c.want_error : "Get \"" + url + "\": " + c.want_error;
    EXPECT_EQ(st.error().text(), want) << c.name;
    ASSERT_NE(st.error().find<ExchangeFailure>(), nullptr) << c.name;
    EXPECT_EQ(st.error().find<ExchangeFailure>()->reason, c.want_error) << c.name;
  }
}

TEST(PlainClient, TheRequestOnTheWire) {
  RawServer server([](int, const std::string&) { return Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}; });
  // The space in the path is sent as %20, and the fragment never leaves the client.
  Request req = get(server.origin() + "/v1/chat completions?a=1#f");
  req.method = "POST";
  req.body = R"({"x":1})";
  // The empty Expect header does not appear on the wire; the wanted bytes fix the order Host,
  // Accept, the caller's headers, Cookie, Content-Length.
  req.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"Expect", ""}};
  req.cookies = {Cookie{"a", "1"}, Cookie{"b", "2"}};
  auto r = plainWith(nullptr)->Fetch(Context::background(), req, 64);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "POST /v1/chat%20completions?a=1 HTTP/1.1\r\n"
                                  "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                                  "Accept: */*\r\n"
                                  "Authorization: Bearer k\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Cookie: a=1; b=2\r\n"
                                  "Content-Length: 7\r\n"
                                  "\r\n"
                                  R"({"x":1})");
}

TEST(PlainClient, AKeptConnectionTheServerClosedIsReplacedOnce) {
  // Every answer keeps the connection open in its head but the server
  // closes it right after: the next exchange finds it dead and starts over.
  RawServer server([](int n, const std::string&) {
    // The true flag makes the server close right after answering while the head still promises
    // keep-alive; the body carries n, so 1, 2 and 3 show three separate answers.
    return Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(n)}, true};
  });
  auto http = plainWith(nullptr);
  for (const char* want : {"1", "2", "3"}) {
    auto r = http->Fetch(Context::background(), get(server.origin() + "/"), 64);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, want);
    std::this_thread::sleep_for(20ms);  // the close reaches the client
  }
  // Three connections: each dead kept one was replaced exactly once.
  EXPECT_EQ(server.connections(), 3);

  // A server that keeps it: one connection for all.
  RawServer keeping([](int n, const std::string&) {
    return Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(n)}, false};
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http->Fetch(Context::background(), get(keeping.origin() + "/"), 64));
  // The same client reuses one connection for all three answers.
  EXPECT_EQ(keeping.connections(), 1);
}

TEST(PlainClient, ARedirectToHttpsContinuesOnTheFallback) {
  RawServer server([](int, const std::string&) {
    // A plain-http redirect to https hands the rest of the exchange to the fallback client.
    return Answer{{"HTTP/1.1 302 Found\r\nLocation: https://tls.test/next\r\nContent-Length: 0\r\n\r\n"}};
  });
  auto tls = std::make_shared<test::ScriptedHttp>();
  test::ScriptedAnswer a;
  a.head.status = 200;
  a.pieces = {"over tls"};
  tls->enqueue(a);
  Request req = get(server.origin() + "/start");
  req.headers = {{"Authorization", "Bearer k"}, {"X-Keep", "1"}};
  req.cookies = {Cookie{"s", "1"}};
  req.max_redirects = 3;
  auto r = plainWith(tls)->Fetch(Context::background(), req, 64);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "over tls");
  auto sent = tls->requests();
  ASSERT_EQ(sent.size(), 1u);
  const Request& went = sent[0];
  EXPECT_EQ(went.url, "https://tls.test/next");
  // One redirect was spent, so the fallback gets 2 of the original 3.
  EXPECT_EQ(went.max_redirects, 2);
  EXPECT_EQ(went.headers, (Headers{{"X-Keep", "1"}})) << "credentials stay with their host";
  // Cookies are dropped on the cross-host hop as well.
  EXPECT_TRUE(went.cookies.empty());
}

TEST(PlainClient, RefusedConnectionAndCancelledWait) {
  int port;
  {
    // The server is destroyed at the end of the block, so its port is closed and the connect is
    // refused.
    RawServer gone([](int, const std::string&) { return Answer{}; });
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = plainWith(nullptr)->Fetch(Context::background(), get(url), 64);
  ASSERT_FALSE(r);
  // The message includes the elapsed milliseconds, so only its start and end are checked.
  EXPECT_THAT(r.error().text(), StartsWith("Get \"" + url + "\": Failed to connect to 127.0.0.1 port " +
                                           std::to_string(port) + " after "));
  EXPECT_THAT(r.error().text(), EndsWith(" ms: Couldn't connect to server"));

  // Waiting for a head that never comes: a cancel from another thread ends it.
  RawServer silent([](int, const std::string&) {
    // The server stalls well past the 50 ms cancel, so only the cancel can end the wait.
    std::this_thread::sleep_for(300ms);
    return Answer{};
  });
  auto ctx = Context::background()->child();
  std::thread stop([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx->cancel();
  });
  auto cancelled = plainWith(nullptr)->Fetch(ctx, get(silent.origin() + "/"), 64);
  stop.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrCanceled)) << cancelled.error().text();
}

TEST(ChosenClient, LibcurlOnlyForWhatThePlainClientDoesNotTake) {
  struct Case {
    const char* url;
    bool curl;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1", false},
      {"HTTP://localhost/v1", false},
      {"https://api.example.test/v1", true},
      {"http://user:pw@h.test/", true},
      {"not a url", true},
  };
  // NeedsCurl is false only for http URLs the plain parser accepts; https, user info and
  // unparsable text go to libcurl.
  for (const auto& c : cases) EXPECT_EQ(NeedsCurl(c.url), c.curl) << c.url;
}

}  // namespace
}  // namespace quorrin::net
