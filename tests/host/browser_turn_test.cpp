// A streamed turn through the browser host, end to end below the page: the
// App over the fake chat server, called over HTTP, its chunks read from
// the event stream.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/app.hpp"
#include "app/fixture.hpp"
#include "host/browser_host.hpp"
#include "support/sse_client.hpp"
#include "support/fake_chat_server.hpp"
#include "tools/policy.hpp"

namespace quorrin::host::test {
namespace {

using quorrin::test::SseClient;

using quorrin::test::FakeChatServer;
using quorrin::test::FakeReply;
using namespace std::chrono_literals;

// Builds a real App over the test workspace's policy and puts the browser host in front of it, so
// each call goes through HTTP, the dispatcher and the App as a page's would.
class BrowserTurnTest : public app::test::AppEnv {
 protected:
  void SetUp() override {
    AppEnv::SetUp();
    // The App exists before the server is started because the dispatcher handed to Start is built
    // from *app_.
    app_ = std::make_unique<app::App>(tools::NewPolicy(workspace_));
    auto s = BrowserServer::Start(app::MakeDispatcher(*app_), {});
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
    // The App is started only after Start succeeded, since the host it emits events through
    // belongs to the running server.
    app_->startup(server_->host());
  }
  void TearDown() override {
    // The server is stopped before the App is reset, so that calls still in flight end before the
    // App their dispatcher was built from is gone.
    server_->Stop();
    app_.reset();
    AppEnv::TearDown();
  }

  // Posts the arguments to /api/call/<op> with the server's own token and returns the parsed
  // reply. Any transport failure or non-200 status gives the string "http failure", and unparsable
  // JSON gives "bad json", so a comparison against an expected object fails with a readable value.
  // The event id header is copied out only on a 200 reply.
  Json call(const std::string& op, const Json& args, std::string* last_event = nullptr) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(60s);
    auto r = c.Post(("/api/call/" + op).c_str(), {{"Authorization", "Bearer " + server_->token()}},
                    dump_json(args), "application/json");
    if (!r || r->status != 200) return Json("http failure");
    if (last_event) *last_event = r->get_header_value("X-Quorrin-Event-Id");
    auto j = parse_json(r->body);
    return j ? *j : Json("bad json");
  }

  FakeChatServer chat_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<BrowserServer> server_;
};

TEST_F(BrowserTurnTest, ChunksOfAStreamedTurnArriveInOrder) {
  SseClient tab(server_->port(), server_->token());
  ASSERT_EQ(tab.opened(), 200);
  EXPECT_EQ(call("ApplySettings", Json::array({chat_.base_url(), "test-key", "test-model", 0, 0})),
            Json({{"result", "configured: model=test-model"}}));

  const std::string text = "Streaming through the browser host, 一段中文, in order.";
  chat_.enqueue(FakeReply::stream().delta(text, 12).usage(50, 12, 62).finish("stop"));
  std::string last_event;
  // The turn runs on its own thread because its call does not return until the turn is over; the
  // tab opened above buffers the streamed events meanwhile.
  auto turn = std::async(std::launch::async, [&] {
    return call("AskStream", Json::array({"turn-1", "hello", Json::array(), Json::array(), Json::array()}),
                &last_event);
  });
  // The reply's result is empty: the text of the turn reaches the page only through the event
  // stream.
  EXPECT_EQ(turn.get(), Json({{"result", ""}}));

  std::vector<Json> chunks;
  // Collects events up to and including the first whose data holds "done":true; each must be an
  // agent:stream chunk.
  for (const auto& e : tab.wait_for_data(R"("done":true)")) {
    EXPECT_EQ(e.event, "agent:stream");
    auto j = parse_json(e.data);
    ASSERT_TRUE(j);
    chunks.push_back(*j);
  }
  ASSERT_FALSE(chunks.empty());
  std::string got;
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["id"], "turn-1");
    got += chunks[i]["delta"].get<std::string>();
    // Only the last chunk is marked done; each earlier chunk must carry done as false.
    EXPECT_EQ(chunks[i]["done"], i + 1 == chunks.size()) << i;
  }
  EXPECT_EQ(got, text);
  EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), [](const Json& c) { return c.contains("usage"); }));
  // The reply names the turn's last event, so a page can wait for it.
  auto evs = tab.events();
  // The X-Quorrin-Event-Id header captured by call() must equal the id of the newest event the tab
  // has seen.
  EXPECT_EQ(last_event, evs.back().id);
  // Ids rise with every event.
  for (size_t i = 1; i < evs.size(); ++i) {
    // The sequence number is whatever follows the last '-' of an id, so an id ending in "-7" must
    // be followed by one ending in "-8".
    auto n = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    EXPECT_EQ(n(evs[i].id), n(evs[i - 1].id) + 1);
  }
}

TEST_F(BrowserTurnTest, StoppingTheServerEndsARunningTurn) {
  ASSERT_EQ(call("ApplySettings", Json::array({chat_.base_url(), "test-key", "test-model", 0, 0}))["result"],
            "configured: model=test-model");
  // The fake reply sends one delta and then never ends, so the turn can only finish by being cut
  // off.
  chat_.enqueue(FakeReply::stream().delta("partial").hang());
  auto turn = std::async(std::launch::async, [&] {
    return call("AskStream", Json::array({"t", "hello", Json::array(), Json::array(), Json::array()}));
  });
  // Waiting for the chat request makes sure the turn is under way before Stop is called.
  ASSERT_TRUE(chat_.wait_for_requests(1));
  server_->Stop();
  // Only completion is checked: the call must return within the bound, whatever its result.
  ASSERT_EQ(turn.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace quorrin::host::test
