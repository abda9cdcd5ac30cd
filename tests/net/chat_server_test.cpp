// The HTTP client against the fake chat server, and the server's scripting
// hooks that other tests rely on.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include "support/fake_chat_server.hpp"

namespace quorrin::net {
namespace {

using test::FakeChatServer;
using test::FakeReply;
using test::RecordedRequest;

// Collects what one exchange delivered: the last head's status and reason, the body pieces joined,
// how many heads reached the sink, and the exchange's final status.
struct Answer {
  int status = 0;
  std::string status_text;
  std::string body;
  int heads = 0;
  Status result;
};

Request makeRequest(std::string method, std::string url, Headers headers, std::string body) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Drives one Stream call; when abort_after is nonzero, the body callback returns false once at
// least that many bytes have arrived, asking the client to stop.
Answer run(HttpClient& t, Request req, size_t abort_after = 0) {
  Answer r;
  Sink sink;
  sink.on_head = [&](const ResponseHead& head) {
    r.status = head.status;
    r.status_text = head.status_text;
    ++r.heads;
  };
  sink.on_body = [&](std::string_view b) {
    r.body.append(b);
    return abort_after == 0 || r.body.size() < abort_after;
  };
  r.result = t.Stream(Context::background(), req, sink);
  return r;
}

TEST(HttpClientChat, ExchangesAndScriptHooks) {
  FakeChatServer server;
  auto t = NewHttpClient();

  // Empty queue: the fallback error.
  Answer fallback = run(*t, makeRequest("GET", server.origin() + "/v1/models", {}, ""));
  // With nothing scripted the fake server answers 500, and that still counts as a completed
  // exchange.
  ASSERT_TRUE(fallback.result.has_value());
  EXPECT_EQ(fallback.status, 500);
  EXPECT_EQ(fallback.status_text, "500 Internal Server Error");
  EXPECT_NE(fallback.body.find("fake server: no scripted reply"), std::string::npos);

  // A handler decides by path and falls through to the queue otherwise;
  // a redirect is followed and only the final head reaches the sink.
  server.set_handler([](const RecordedRequest& r) -> std::optional<FakeReply> {
    if (r.path == "/old") return FakeReply::http(307, "").header("Location", "/v1/models");
    if (r.path == "/v1/models" && r.method == "GET") return FakeReply::json(Json{{"data", Json::array()}});
    return std::nullopt;
  });
  // Queued for the next request the handler declines, which is the POST below.
  server.enqueue(FakeReply::http(418, "teapot", "text/plain"));
  Answer redirected = run(*t, makeRequest("GET", server.origin() + "/old", {{"Authorization", "Bearer k"}}, ""));
  ASSERT_TRUE(redirected.result.has_value());
  // Only the final head counts: the 307 never reaches on_head.
  EXPECT_EQ(redirected.heads, 1);
  EXPECT_EQ(redirected.status, 200);
  EXPECT_EQ(redirected.body, R"({"data":[]})");

  Answer queued = run(*t, makeRequest("POST", server.origin() + "/v1/x", {{"Content-Type", "application/json"}}, "{\"a\":1}"));
  EXPECT_EQ(queued.status, 418);
  EXPECT_EQ(queued.body, "teapot");

  auto reqs = server.requests();
  // Four requests in all: the fallback GET, /old, the redirected /v1/models and the POST.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, "/old");
  EXPECT_EQ(reqs[2].path, "/v1/models");
  // Authorization survives a same-host redirect, and header lookup ignores case.
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer k");
  // A GET without a body records a null json.
  EXPECT_TRUE(reqs[2].json.is_null());
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].json["a"], 1);
  EXPECT_EQ(server.pending_replies(), 0u);
}

TEST(HttpClientChat, ReaderAbortAndUnknownReason) {
  FakeChatServer server;
  auto t = NewHttpClient();
  // Enough data arrives before the pause to pass the 10-byte abort point while the stream is still
  // open.
  server.enqueue(FakeReply::stream().delta("aaaaaaaaaaaaaaaaaaaaaaaaaaaa", 4).delay(test::Millis(20)).delta("b"));
  Answer aborted = run(*t, makeRequest("POST", server.base_url() + "/chat/completions", {}, "{}"), 10);
  ASSERT_FALSE(aborted.result.has_value());
  EXPECT_EQ(aborted.result.error().text(), "http transport: transfer aborted by the reader");
  // The head had already been delivered when the reader aborted.
  EXPECT_EQ(aborted.status, 200);

  server.enqueue(FakeReply::http(599, "odd"));
  Answer odd = run(*t, makeRequest("POST", server.base_url() + "/chat/completions", {}, "{}"));
  EXPECT_EQ(odd.status, 599);
  // An unknown code keeps its number; only the first three characters of the reason are checked.
  EXPECT_EQ(odd.status_text.substr(0, 3), "599");
  // No proxy is chosen for the loopback server.
  EXPECT_EQ(t->ProxyFor(server.base_url()), std::nullopt);
}

}  // namespace
}  // namespace quorrin::net
