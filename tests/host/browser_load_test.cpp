// The browser host under connection loads and hostile bodies, each
// followed by an ordinary call that must be answered, and answered right.
// The times are printed, never asserted; the waits below are only bounds
// that keep a broken server from hanging the test.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "host/browser_host.hpp"
#include "support/loopback_socket.hpp"
#include "support/sse_client.hpp"

namespace quorrin::host::test {
namespace {

using quorrin::test::SseClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kTurnEvents = 200;

using Socket = quorrin::test::LoopbackSocket;

class BrowserLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServeOptions opts) {
    server_.reset();
    opts.token = kToken;
    opts.is_operation = [](const std::string& op) { return op == "Echo" || op == "Turn"; };
    if (!opts.arity) opts.arity = [](const std::string&) { return std::nullopt; };
    auto s = BrowserServer::Start(
        [this](const std::string& op, const Json& args) -> app::CallResult {
          ++calls_;
          if (op == "Turn") {
            for (int i = 0; i < kTurnEvents; ++i)
              server_->host()->Emit("agent:stream", Json{{"id", "t"}, {"delta", "word "}, {"n", i}});
            server_->host()->Emit("agent:stream", Json{{"id", "t"}, {"done", true}});
            return {Json(""), std::nullopt};
          }
          return {args, std::nullopt};
        },
        opts);
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }

  // An ordinary call: answered, and answered right. Prints how long it took.
  void ordinary_call(const char* under) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_connection_timeout(30s);
    c.set_read_timeout(30s);
    auto started = Clock::now();
    auto r = c.Post("/api/call/Echo", {{"Authorization", std::string("Bearer ") + kToken}}, "[42,\"x\"]",
                    "application/json");
    double took = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("    ordinary call under %s: %.3f s\n", under, took);
    ASSERT_TRUE(r) << under << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << under;
    EXPECT_EQ(r->body, R"({"result":[42,"x"]})") << under;
  }

  std::string head(const std::string& method, const std::string& path, const std::string& extra) const {
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n{}\r\n", method, path,
                       server_->port(), kToken, extra);
  }

  std::atomic<int> calls_{0};
  std::unique_ptr<BrowserServer> server_;
};

TEST_F(BrowserLoadTest, IdleSocketsNeverStarveACall) {
  std::vector<Socket> idle;
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().ok()) << i;
  }
  ordinary_call("500 idle sockets");
  // Past the cap the oldest idle ones were closed to make room.
  EXPECT_TRUE(idle.front().closed_by_peer(10s));
  // A keep-alive connection carries call after call.
  httplib::Client c("127.0.0.1", server_->port());
  c.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    auto r = c.Post("/api/call/Echo", {{"Authorization", std::string("Bearer ") + kToken}}, fmt::format("[{}]", i),
                    "application/json");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body, fmt::format(R"({{"result":[{}]}})", i));
  }
}

TEST_F(BrowserLoadTest, SlowHeadersAreClosed) {
  std::vector<Socket> slow;
  for (int i = 0; i < 100; ++i) {
    slow.emplace_back(server_->port());
    ASSERT_TRUE(slow.back().ok());
    slow.back().send("GET / HTTP/1.1\r\nHo");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& s : slow) s.send("s");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  ordinary_call("100 slow-header sockets");
  // A header that never completes is not waited for.
  EXPECT_TRUE(slow.back().closed_by_peer(20s));
  done = true;
  trickle.join();
}

TEST_F(BrowserLoadTest, FiftyTabsGetEveryEventOfATurn) {
  std::vector<std::unique_ptr<SseClient>> tabs;
  for (int i = 0; i < 50; ++i) {
    tabs.push_back(std::make_unique<SseClient>(server_->port(), kToken));
  }
  for (auto& t : tabs) ASSERT_EQ(t->opened(), 200);
  ordinary_call("50 open event streams");
  httplib::Client c("127.0.0.1", server_->port());
  auto r = c.Post("/api/call/Turn", {{"Authorization", std::string("Bearer ") + kToken}}, "[]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":""})");
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto evs = tabs[i]->wait_for(kTurnEvents + 1, 30s);
    ASSERT_EQ(evs.size(), size_t(kTurnEvents + 1)) << "tab " << i;
    EXPECT_EQ(evs.back().data, R"({"id":"t","done":true})") << "tab " << i;
    // The reply named the turn's last event.
    EXPECT_EQ(r->get_header_value("X-Quorrin-Event-Id"), evs.back().id);
  }
  // Closing some tabs leaves the server as quick as before.
  tabs.resize(40);
  ordinary_call("40 event streams after 10 closed");
}

TEST_F(BrowserLoadTest, BodiesAreBoundedBeforeTheyAreRead) {
  // 200 MB announced: refused from its length, while the client still sends.
  {
    Socket s(server_->port());
    ASSERT_TRUE(s.ok());
    const size_t len = 200u << 20;
    ASSERT_TRUE(s.send(head("POST", "/api/call/Echo", fmt::format("Content-Length: {}\r\n", len))));
    std::string part(1 << 20, '1');
    std::string reply;
    for (size_t sent = 0; sent < len && reply.find("\r\n\r\n") == std::string::npos;) {
      long n = s.receive(reply, 0ms);
      if (n < 0) break;
      if (n > 0) continue;
      if (!s.send(part)) break;
      sent += part.size();
    }
    for (int i = 0; i < 100 && reply.find("too large") == std::string::npos; ++i) {
      if (s.receive(reply, 100ms) < 0) break;
    }
    EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(reply, HasSubstr("request too large: the body may hold at most 128 MiB"));
  }
  ordinary_call("a 200 MB body");
  EXPECT_EQ(calls_.load(), 1);

  // A chunked body has no length to refuse: it is counted while it comes.
  ServeOptions small;
  small.max_body = 1 << 20;
  // An array longer than the operation takes is refused before its
  // elements are parsed.
  small.arity = [](const std::string& op) { return op == "Echo" ? std::optional<size_t>(2) : std::nullopt; };
  start(small);
  {
    httplib::Client c("127.0.0.1", server_->port());
    std::string big(2 << 20, ' ');
    auto r = c.Post(
        "/api/call/Echo", {{"Authorization", std::string("Bearer ") + kToken}},
        [&](size_t offset, httplib::DataSink& sink) {
          if (offset >= big.size()) {
            sink.done();
            return true;
          }
          return sink.write(big.data() + offset, std::min<size_t>(64 << 10, big.size() - offset));
        },
        "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 413);
    EXPECT_THAT(r->body, HasSubstr("at most 1 MiB"));
  }
  struct Case {
    std::string body, want;
  } cases[] = {
      {"[1,2]", R"({"result":[1,2]})"},
      {"[1,2,3]", R"({"error":"Echo: expected 2 arguments, got more than 2"})"},
      {"[[1,2,3],{\"a\":[4,5,6]}]", R"({"result":[[1,2,3],{"a":[4,5,6]}]})"},
      {"[" + std::string(500000, '[') , ""},  // malformed: left to the full parse (400)
  };
  for (const auto& c : cases) {
    httplib::Client cli("127.0.0.1", server_->port());
    auto r = cli.Post("/api/call/Echo", {{"Authorization", std::string("Bearer ") + kToken}}, c.body,
                      "application/json");
    ASSERT_TRUE(r) << c.body.substr(0, 20);
    if (c.want.empty()) {
      EXPECT_EQ(r->status, 400);
    } else {
      EXPECT_EQ(r->body, c.want);
    }
  }
  int before = calls_.load();
  {
    // 1 MB of small numbers: refused after the third.
    std::string many = "[1";
    while (many.size() < (1 << 20) - 8) many += ",1";
    many += "]";
    httplib::Client cli("127.0.0.1", server_->port());
    auto r = cli.Post("/api/call/Echo", {{"Authorization", std::string("Bearer ") + kToken}}, many,
                      "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"error":"Echo: expected 2 arguments, got more than 2"})");
  }
  EXPECT_EQ(calls_.load(), before);
  ordinary_call("refused bodies");
}

// Stopping the server with every kind of connection open ends them all.
TEST_F(BrowserLoadTest, StopWithEveryKindOfConnection) {
  std::vector<Socket> idle;
  for (int i = 0; i < 20; ++i) idle.emplace_back(server_->port());
  Socket half(server_->port());
  half.send("GET / HTTP/1.1\r\n");
  SseClient tab(server_->port(), kToken);
  ASSERT_EQ(tab.opened(), 200);
  auto started = Clock::now();
  server_->Stop();
  std::printf("    stopped in %.3f s\n", std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_TRUE(tab.wait_end());
  EXPECT_TRUE(half.closed_by_peer(10s));
  EXPECT_TRUE(idle.back().closed_by_peer(10s));
}

}  // namespace
}  // namespace quorrin::host::test
