// An App with a headless host, a private configuration folder and
// workspace, short gate time-outs, and a fake chat-completions server.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "fixture.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_host.hpp"
#include "tools/policy.hpp"

namespace quorrin::app::test {

using quorrin::test::FakeChatServer;
using quorrin::test::HeadlessHost;
using quorrin::test::FakeReply;
using namespace std::chrono_literals;

class AppTest : public AppEnv {
 protected:
  void SetUp() override {
    AppEnv::SetUp();
    policy_ = tools::NewPolicy(workspace_);
    app_ = std::make_unique<App>(policy_);
    AppTimings t;
    t.approval = 20s;
    t.plan = 20s;
    t.review = 20s;
    t.modelReview = 10s;
    app_->SetTimingsForTest(t);
    host_ = std::make_shared<HeadlessHost>();
  }
  void TearDown() override {
    app_.reset();
    AppEnv::TearDown();
  }

  void start() {
    app_->startup(host_);
    app_->WaitBackground();
  }

  CallResult call(const std::string& op, Json args = Json::array()) { return Call(*app_, op, args); }

  // Configures the agent against the fake server through the page's entry.
  void configure(int64_t contextTokens = 0) {
    auto r = call("ApplySettings", Json::array({server_.base_url(), "test-key", "test-model", contextTokens, 0}));
    ASSERT_TRUE(r.ok()) << *r.rejection;
    ASSERT_EQ(r.value, "configured: model=test-model");
  }

  // Runs AskStream on its own thread; the future yields its result.
  std::future<std::string> ask_async(const std::string& id, const std::string& prompt) {
    return std::async(std::launch::async, [this, id, prompt] {
      auto r = call("AskStream", Json::array({id, prompt, Json::array(), Json::array(), Json::array()}));
      return r.ok() ? r.value.get<std::string>() : "rejected: " + *r.rejection;
    });
  }

  std::vector<Json> chunks_of(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& c : host_->Chunks())
      if (c["id"] == id) out.push_back(c);
    return out;
  }

  Json wait_chunk_with(const std::string& key, std::chrono::milliseconds timeout = 10s) {
    return host_->WaitForChunk([&](const Json& c) { return c.contains(key); }, timeout);
  }

  FakeChatServer server_;
  std::shared_ptr<tools::Policy> policy_;
  std::shared_ptr<HeadlessHost> host_;
  std::unique_ptr<App> app_;
};

// Started and configured, with the preset that runs every call without
// asking (the gates have their own tests).
class FullAccessAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    configure();
    ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  }
};

}  // namespace quorrin::app::test
