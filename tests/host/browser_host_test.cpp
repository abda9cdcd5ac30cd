// The browser host over loopback: access rules, the cookie exchange, calls,
// the embedded page, and the event stream with its replay.
#include <httplib.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "host/assets.hpp"
#include "host/browser_host.hpp"
#include "support/sse_client.hpp"

namespace quorrin::host::test {
namespace {

using quorrin::test::SseClient;

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A fixed 64-hex-digit token, so tests can build bearer headers and cookies directly. start()
// always overwrites opts.token with it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Window bits of 15 + 16 make zlib expect a gzip wrapper. The loop keeps inflating through a 16
// KiB buffer while inflate returns Z_OK. Any end other than Z_STREAM_END yields a marker string,
// so a comparison with the asset fails visibly.
std::string gunzip(const std::string& in) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the bytes produced in this round are appended. For example, if 10000 bytes came out,
    // avail_out is 6384, and 16384 - 6384 = 10000.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt gzip>";
}

// A server over a scripted dispatcher: "Echo" answers its arguments,
// "Refuse" rejects, everything else named in `ops` answers null.
class BrowserHostTest : public ::testing::Test {
 protected:
  // Every test starts with a default server. ReplayKeepsOnlyTheNewestEvents resets it and calls
  // start() again with its own options.
  void SetUp() override { start(); }

  void start(ServeOptions opts = {}) {
    opts.token = kToken;
    // Only these three names count as operations. Any other name, such as "NoSuchOperation", is
    // answered 404 by the server and never reaches the dispatcher.
    opts.is_operation = [](const std::string& op) { return op == "Echo" || op == "Refuse" || op == "Slow"; };
    // The dispatcher runs on server threads, so each call is recorded under mu_. Echo answers with
    // its arguments and Refuse with an error text. Other operations go to slow_ when a test has
    // set it, and otherwise answer null.
    auto s = BrowserServer::Start(
        [this](const std::string& op, const Json& args) -> app::CallResult {
          {
            std::lock_guard lock(mu_);
            calls_.emplace_back(op, args);
          }
          if (op == "Echo") return {args, std::nullopt};
          if (op == "Refuse") return {Json(), "workspace is not a directory"};
          if (slow_) return slow_(op, args);
          return {Json(), std::nullopt};
        },
        opts);
    // An ASSERT here returns only from start(). server_ then stays empty.
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }

  // The 120 s read timeout leaves room for the 60 s call in AMinuteLongCallIsNotCut. Turning
  // decompression off keeps gzip bodies raw, so the tests can check Content-Encoding and run
  // gunzip themselves.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(120s);
    c.set_decompress(false);
    return c;
  }
  httplib::Headers bearer(httplib::Headers h = {}) {
    h.emplace("Authorization", std::string("Bearer ") + kToken);
    return h;
  }
  // Calls go as a POST to /api/call/<op>, with the arguments in the body as a JSON array.
  httplib::Result post(const std::string& op, const std::string& body) {
    return client().Post(("/api/call/" + op).c_str(), bearer(), body, "application/json");
  }

  // mu_ guards calls_, which the dispatcher appends to from server threads and the tests read
  // after their requests.
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> calls_;
  // Set by a test before it posts "Slow". The test must set it, since an unset slow_ makes "Slow"
  // answer null at once.
  std::function<app::CallResult(const std::string&, const Json&)> slow_;
  std::unique_ptr<BrowserServer> server_;
};

TEST_F(BrowserHostTest, AccessRules) {
  std::string port = std::to_string(server_->port());
  std::string auth = std::string("Bearer ") + kToken;
  struct Case {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    int want;
  } cases[] = {
      {"no credentials", "GET", "/", {}, 401},
      {"no credentials, api", "POST", "/api/call/Echo", {}, 401},
      {"no credentials, events", "GET", "/api/events", {}, 401},
      {"wrong bearer", "GET", "/", {{"Authorization", "Bearer nope"}}, 401},
      {"token of another length", "GET", "/", {{"Authorization", auth + "0"}}, 401},
      {"wrong cookie", "GET", "/", {{"Cookie", "quorrin_" + port + "=" + std::string(64, 'f')}}, 401},
      {"cookie of another port", "GET", "/", {{"Cookie", std::string("quorrin_1=") + kToken}}, 401},
      {"wrong token in the address", "GET", "/?token=abc", {}, 401},
      {"bearer", "GET", "/", {{"Authorization", auth}}, 200},
      {"cookie", "GET", "/", {{"Cookie", "a=b; quorrin_" + port + "=" + kToken}}, 200},
      {"localhost", "GET", "/", {{"Authorization", auth}, {"Host", "localhost:" + port}}, 200},
      {"foreign host", "GET", "/", {{"Authorization", auth}, {"Host", "attacker.example:" + port}}, 403},
      {"host without port", "GET", "/", {{"Authorization", auth}, {"Host", "127.0.0.1"}}, 403},
      {"foreign host before the token", "GET", "/?token=" + std::string(kToken), {{"Host", "evil.test"}}, 403},
      {"same origin post", "POST", "/api/call/Echo", {{"Authorization", auth}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {"localhost origin post", "POST", "/api/call/Echo", {{"Authorization", auth}, {"Origin", "http://localhost:" + port}}, 200},
      {"foreign origin post", "POST", "/api/call/Echo", {{"Authorization", auth}, {"Origin", "http://evil.test"}}, 403},
      {"null origin post", "POST", "/api/call/Echo", {{"Authorization", auth}, {"Origin", "null"}}, 403},
      {"other port origin post", "POST", "/api/call/Echo", {{"Authorization", auth}, {"Origin", "http://127.0.0.1:1"}}, 403},
  };
  // Each row uses a fresh client, so no connection is shared between rows.
  for (const auto& c : cases) {
    auto cli = client();
    // POST rows send "[]", so a request that gets through is a well-formed Echo call.
    httplib::Result r = c.method == "GET" ? cli.Get(c.path.c_str(), c.headers)
                                          : cli.Post(c.path.c_str(), c.headers, "[]", "application/json");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.want) << c.name;
    // No reply, whether allowed or refused, carries CORS headers.
    for (const auto& [k, v] : r->headers) EXPECT_THAT(k, ::testing::Not(StartsWith("Access-Control"))) << c.name;
  }
  // Nothing refused reached the operations.
  std::lock_guard lock(mu_);
  // Only the two allowed POST rows (same origin and localhost origin) call an operation. The
  // allowed GETs of "/" only serve the page.
  EXPECT_EQ(calls_.size(), 2u);
}

// The right token in the address is answered with 303 to "/" and a Set-Cookie, so the token does
// not stay in the browser's address bar.
TEST_F(BrowserHostTest, TokenInTheAddressBecomesACookie) {
  auto cli = client();
  auto r = cli.Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string cookie = r->get_header_value("Set-Cookie");
  std::string name = "quorrin_" + std::to_string(server_->port());
  EXPECT_THAT(cookie, StartsWith(name + "=" + kToken + ";"));
  EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(cookie, HasSubstr("Path=/"));

  // A browser sends back only the name=value part of the cookie, which is everything before the
  // first ';'.
  auto page = cli.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, FindAsset("/")->bytes);
  // url() is the address with its token, and origin() is the same address without the path.
  EXPECT_EQ(server_->url(), server_->origin() + "/?token=" + kToken);
}

TEST_F(BrowserHostTest, Calls) {
  struct Case {
    std::string op, body;
    int status;
    std::string want;  // the reply body, or a prefix of the text for 4xx
  } cases[] = {
      {"Echo", R"(["s1", 2, [true], {"a": null}])", 200, R"({"result":["s1",2,[true],{"a":null}]})"},
      {"Echo", "[]", 200, R"({"result":[]})"},
      {"Refuse", "[]", 200, R"({"error":"workspace is not a directory"})"},
      {"NoSuchOperation", "[]", 404, "unknown operation: NoSuchOperation"},
      {"Echo", "{\"a\": 1}", 400, "malformed body: expected a JSON array"},
      {"Echo", "[1, 2", 400, "malformed body: invalid JSON"},
      {"Echo", "", 400, "malformed body: invalid JSON"},
  };
  // A 200 reply always wraps the outcome as {"result":...} or {"error":...}, so a refusal by the
  // operation is still 200. Bad requests get 4xx with plain text.
  for (const auto& c : cases) {
    auto r = post(c.op, c.body);
    ASSERT_TRUE(r) << c.op << " " << c.body;
    EXPECT_EQ(r->status, c.status) << c.op << " " << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.want);
      EXPECT_THAT(r->get_header_value("Content-Type"), StartsWith("application/json"));
    } else {
      EXPECT_THAT(r->body, StartsWith(c.want)) << c.body;
    }
  }
  std::lock_guard lock(mu_);
  // Echo, Echo and Refuse make 3 calls. The unknown operation and the three malformed bodies are
  // rejected before dispatch.
  ASSERT_EQ(calls_.size(), 3u);  // malformed and unknown calls never reach the table
  // The first row's arguments arrive parsed, so element 0 is the string "s1".
  EXPECT_EQ(calls_[0].second[0], "s1");
}

TEST_F(BrowserHostTest, ServesThePageGzippedWhenAccepted) {
  // Each asset is fetched three times: plain, with gzip accepted, and conditionally with its ETag.
  for (const Asset& a : Assets()) {
    std::string path(a.path);
    auto plain = client().Get(path.c_str(), bearer());
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(plain->status, 200) << path;
    EXPECT_EQ(plain->body, a.bytes) << path;
    EXPECT_EQ(plain->get_header_value("Content-Type"), a.mime) << path;
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "") << path;
    EXPECT_THAT(plain->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"));

    // gzip is listed after another encoding, and the server still picks it.
    auto gz = client().Get(path.c_str(), bearer({{"Accept-Encoding", "br, gzip"}}));
    ASSERT_TRUE(gz) << path;
    // An asset with no stored gzip form is sent as plain bytes even when gzip is accepted.
    if (a.gzip.empty()) {
      // A font or image, compressed already: sent as it is.
      EXPECT_EQ(gz->get_header_value("Content-Encoding"), "") << path;
      EXPECT_EQ(gz->body, a.bytes) << path;
    } else {
      EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip") << path;
      EXPECT_EQ(gunzip(gz->body), a.bytes) << path;
    }

    // A matching If-None-Match gets 304, so the browser reuses its cached copy.
    auto cached = client().Get(path.c_str(), bearer({{"If-None-Match", std::string(a.etag)}}));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 304) << path;
  }
  // Every file of the page is there, and nothing else is served.
  for (const char* p : {"/index.html", "/assets/app.js", "/assets/app.css", "/appicon.png", "/assets/katex.css",
                        "/assets/maths.js", "/assets/KaTeX_Main-Regular.woff2"})
    EXPECT_NE(FindAsset(p), nullptr) << p;
  // Text is compressed, KaTeX's fonts are not.
  EXPECT_FALSE(FindAsset("/assets/katex.css")->gzip.empty());
  const Asset* font = FindAsset("/assets/KaTeX_Main-Regular.woff2");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->mime, "font/woff2");
  EXPECT_TRUE(font->gzip.empty());
  // A valid bearer does not make unknown paths servable. A path climbing out with ".." also gets
  // 404.
  for (const char* p : {"/nope.js", "/api/unknown", "/../CMakeLists.txt"}) {
    auto r = client().Get(p, bearer());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << p;
  }
}

// Reduces events to their data, so a replay can be compared with what a tab saw, regardless of
// event ids.
std::vector<std::string> data_of(const std::vector<llm::SseEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.data);
  return out;
}

TEST_F(BrowserHostTest, EveryTabGetsEveryEventAndAReconnectGetsWhatItMissed) {
  SseClient tab1(server_->port(), kToken), tab2(server_->port(), kToken);
  ASSERT_EQ(tab1.opened(), 200);
  ASSERT_EQ(tab2.opened(), 200);
  EXPECT_EQ(tab1.content_type(), "text/event-stream");
  auto host = server_->host();
  // The five events are emitted only after both tabs have opened, so each tab must receive all
  // five live, in order.
  for (int i = 1; i <= 5; ++i) host->Emit("agent:stream", Json{{"id", "s"}, {"n", i}});
  for (SseClient* tab : {&tab1, &tab2}) {
    auto evs = tab->wait_for(5);
    ASSERT_EQ(evs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(evs[i].event, "agent:stream");
      EXPECT_EQ(evs[i].data, dump_json(Json{{"id", "s"}, {"n", i + 1}}));
    }
  }
  auto ids = tab1.events();
  // A tab that saw up to the second event gets the third to the fifth.
  SseClient back(server_->port(), kToken, ids[1].id);
  auto replay = back.wait_for(3);
  EXPECT_EQ(data_of(replay), data_of({ids.begin() + 2, ids.end()}));
  // One that saw everything gets only what comes next.
  SseClient current(server_->port(), kToken, ids[4].id);
  ASSERT_EQ(current.opened(), 200);
  host->Emit("agent:stream", Json{{"n", 6}});
  EXPECT_EQ(data_of(current.wait_for(1)), std::vector<std::string>{R"({"n":6})"});
  // An id of an earlier run of the server: everything kept is replayed.
  SseClient stranger(server_->port(), kToken, "0badc0de-3");
  EXPECT_EQ(stranger.wait_for(6).size(), 6u);
}

// The desktop window on Windows ends with the page's last stream.
TEST_F(BrowserHostTest, OpenStreamsAreCounted) {
  // listeners() counts the event streams that are currently open.
  EXPECT_EQ(server_->listeners(), 0);
  auto tab1 = std::make_unique<SseClient>(server_->port(), kToken);
  SseClient tab2(server_->port(), kToken);
  ASSERT_EQ(tab1->opened(), 200);
  ASSERT_EQ(tab2.opened(), 200);
  EXPECT_EQ(server_->listeners(), 2);
  // Destroying tab1 closes its connection.
  tab1.reset();
  // A closed tab is noticed while nothing is written (the keep-alive comes
  // only every 15 s).
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_->listeners() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_->listeners(), 1);
  // The tab left open is not taken for gone: it still gets what comes.
  server_->host()->Emit("agent:stream", Json{{"n", 1}});
  auto got = tab2.wait_for_data("\"n\":1");
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& e) { return e.data.find("\"n\":1") != std::string::npos; }));
  EXPECT_EQ(server_->listeners(), 1);
}

// A page whose stream dropped before its first event reconnects with the
// position its first message named, and gets what came in between.
TEST_F(BrowserHostTest, TheFirstMessageNamesWhereAReconnectResumes) {
  auto host = server_->host();
  // This event is emitted before any connection, so the id in the first message must come after
  // it.
  host->Emit("agent:stream", Json{{"n", 0}});
  std::string first;
  {
    httplib::Client c = client();
    // The receiver collects chunks until a blank line ends the first message. It then returns
    // false, which makes httplib stop reading and drop the connection.
    c.Get("/api/events", bearer(), [&](const char* data, size_t n) {
      first.append(data, n);
      return first.find("\n\n") == std::string::npos;
    });
  }
  // The first message sets a one-second reconnect delay and names a position before any event is
  // sent.
  ASSERT_THAT(first, StartsWith("retry: 1000\nid: "));
  auto start = first.find("id: ") + 4;
  // The id is the text between "id: " and the end of that line.
  std::string id = first.substr(start, first.find('\n', start) - start);
  // Nothing from before the connection is replayed by that id.
  host->Emit("agent:stream", Json{{"n", 1}});
  host->Emit("agent:stream", Json{{"n", 2}});
  SseClient back(server_->port(), kToken, id);
  // {"n":0} came before the position and is not replayed. Only the two events emitted after the
  // drop are.
  EXPECT_EQ(data_of(back.wait_for(2)), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST_F(BrowserHostTest, ReplayKeepsOnlyTheNewestEvents) {
  server_.reset();
  ServeOptions opts;
  // The server keeps at most the newest 10 events for replay.
  opts.replay = 10;
  start(opts);
  SseClient first(server_->port(), kToken);
  ASSERT_EQ(first.opened(), 200);
  auto host = server_->host();
  host->Emit("agent:stream", Json{{"n", 0}});
  auto seen = first.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  // Events 1 to 25 follow {"n":0}, making 26 in all. Only the newest 10, {"n":16} through
  // {"n":25}, are kept, so the reconnect with the id of {"n":0} gets those ten.
  for (int i = 1; i <= 25; ++i) host->Emit("agent:stream", Json{{"n", i}});
  SseClient late(server_->port(), kToken, seen[0].id);
  auto evs = late.wait_for(10);
  ASSERT_EQ(evs.size(), 10u);
  EXPECT_EQ(evs.front().data, R"({"n":16})");
  EXPECT_EQ(evs.back().data, R"({"n":25})");
}

TEST_F(BrowserHostTest, StopEndsStreamsAndCancelsTheApplication) {
  SseClient tab(server_->port(), kToken);
  ASSERT_EQ(tab.opened(), 200);
  auto ctx = server_->host()->AppContext();
  std::promise<void> entered;
  // The handler signals that it has started, then blocks on the application context until that
  // context ends.
  slow_ = [&](const std::string&, const Json&) -> app::CallResult {
    entered.set_value();
    ctx->wait();
    return {Json("canceled"), std::nullopt};
  };
  // The call runs on its own thread, so that Stop() happens while it is in flight.
  auto call = std::async(std::launch::async, [&] { return post("Slow", "[]"); });
  // Waiting here makes sure the handler is inside ctx->wait() before Stop() is called.
  entered.get_future().wait();
  server_->Stop();
  // Stop() cancels the application context, which releases the blocked handler. The open event
  // stream ends as well.
  EXPECT_TRUE(ctx->done());
  EXPECT_TRUE(tab.wait_end());
  EXPECT_EQ(call.wait_for(10s), std::future_status::ready);
  // Events after the stop go nowhere, and do not block.
  server_->host()->Emit("agent:stream", Json{{"n", 1}});
  // After Stop() nothing listens on the port, so the request fails with no response.
  auto after = client().Get("/", bearer());
  EXPECT_FALSE(after);
}

TEST_F(BrowserHostTest, DirectoriesAreChosenInThePageAndOnlyWebAddressesOpen) {
  // In the browser host, choosing a directory is not done in a native dialog. The error asks the
  // user to type the path instead.
  auto dir = server_->host()->ChooseDirectory("/tmp", "choose", true);
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().text(), HasSubstr("type the path"));
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "http://", "/etc"}) {
    auto st = server_->host()->OpenURL(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_THAT(st.error().text(), HasSubstr("only http and https")) << bad;
  }
}

TEST(BrowserHostStart, ATakenPortIsAClearError) {
  // Default options pick a free port. A second server asked for the same port fails, with an error
  // naming the address.
  auto first = BrowserServer::Start([](const std::string&, const Json&) { return app::CallResult{}; }, {});
  ASSERT_TRUE(first);
  ServeOptions opts;
  opts.port = (*first)->port();
  auto second = BrowserServer::Start([](const std::string&, const Json&) { return app::CallResult{}; }, opts);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().text(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(opts.port)));
  // Fresh tokens are 256 random bits.
  EXPECT_EQ((*first)->token().size(), 64u);
  // Each start without a given token draws a new one.
  auto other = BrowserServer::Start([](const std::string&, const Json&) { return app::CallResult{}; }, {});
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->token(), (*first)->token());
}

// A streamed turn holds its request for minutes; nothing on the server may
// cut it, nor the event stream that stays open beside it.
TEST_F(BrowserHostTest, AMinuteLongCallIsNotCut) {
  auto ctx = server_->host()->AppContext();
  // The call stays open for about 60 s unless the context ends sooner.
  slow_ = [&](const std::string&, const Json&) -> app::CallResult {
    ctx->wait_for(60s);
    return {Json(""), std::nullopt};
  };
  SseClient tab(server_->port(), kToken);
  ASSERT_EQ(tab.opened(), 200);
  auto started = std::chrono::steady_clock::now();
  auto turn = std::async(std::launch::async, [&] { return post("Slow", R"(["s1", "a long turn"])"); });
  // Other calls go on meanwhile.
  std::this_thread::sleep_for(1s);
  auto echo = post("Echo", "[1]");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, R"({"result":[1]})");
  auto r = turn.get();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"result":""})");
  // At least 59 s passed, so neither the server nor the client cut the long request early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 59s);
  // The event stream opened before the turn is still live after it and delivers this event.
  server_->host()->Emit("agent:stream", Json{{"id", "s1"}, {"done", true}});
  auto evs = tab.wait_for(1);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, R"({"id":"s1","done":true})");
}

}  // namespace
}  // namespace quorrin::host::test
