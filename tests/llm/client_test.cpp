#include "llm/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "llm/transport.hpp"
#include "llm/upstream.hpp"
#include "support/fake_chat_server.hpp"

namespace quorrin::llm {
namespace {

using test::FakeChatServer;
using test::FakeReply;
using test::Millis;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything an observer saw, in order.
struct Recorder {
  std::vector<std::string> events;  // "delta:..", "reasoning:..", "usage:p/c/t/k", "calls:n"
  std::string text;
  std::vector<ToolCall> calls;
  std::vector<Usage> usage;

  Observer observer() {
    Observer o;
    o.OnDelta = [this](const std::string& s) {
      events.push_back("delta:" + s);
      text += s;
    };
    o.OnReasoning = [this](const std::string& s) { events.push_back("reasoning:" + s); };
    o.OnUsage = [this](const Usage& u) {
      usage.push_back(u);
      events.push_back("usage:" + std::to_string(u.PromptTokens) + "/" + std::to_string(u.CompletionTokens) + "/" +
                       std::to_string(u.TotalTokens) + "/" + std::to_string(u.CachedTokens));
    };
    o.OnToolCalls = [this](const std::vector<ToolCall>& c) {
      calls = c;
      events.push_back("calls:" + std::to_string(c.size()));
    };
    return o;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> client(const std::string& model = "test-model", int max_tokens = 0) {
    auto c = NewClient(server.base_url(), "sk-test", model, max_tokens);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  static std::vector<Message> user(const std::string& text) { return {{"user", text, {}, {}, ""}}; }

  FakeChatServer server;
  ContextPtr ctx = Context::background();
};

TEST_F(ClientTest, StreamsAConversation) {
  server.enqueue(FakeReply::stream()
                     .reasoning("Let me look", 2)
                     .delta("I will read the file.", 3)
                     .tool_call("call_1", "read", R"({"path":"src/main.cpp"})", 3)
                     .tool_call("call_2", "ls", R"({"path":"."})", 1, false, 1)
                     .finish("tool_calls")
                     .usage(120, 30, 150, 64));
  Recorder rec;
  Tools tools;
  tools.Spec.push_back({"read", "Read a file", Json::parse(R"({"type":"object"})")});
  auto st = client()->ChatStreamMessagesTools(ctx, user("read main"), &tools, rec.observer());
  ASSERT_TRUE(st.has_value()) << st.error().text();

  EXPECT_EQ(rec.events, (std::vector<std::string>{"reasoning:Let m", "reasoning:e look", "delta:I will ",
                                                  "delta:read th", "delta:e file.", "usage:120/30/150/64",
                                                  "calls:2"}));
  EXPECT_EQ(rec.text, "I will read the file.");
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].ID, "call_1");
  EXPECT_EQ(rec.calls[0].Name, "read");
  EXPECT_EQ(rec.calls[0].Arguments, R"({"path":"src/main.cpp"})");
  EXPECT_EQ(rec.calls[1].ID, "call_2");
  EXPECT_EQ(rec.calls[1].Arguments, R"({"path":"."})");
}

TEST_F(ClientTest, SendsTheRequestOnTheWire) {
  server.enqueue(FakeReply::text("ok"));
  auto c = client("my-model", 2048);
  ASSERT_TRUE(c->ChatStream(ctx, "hello", nullptr).has_value());
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_THAT(req.header("Content-Type"), StartsWith("application/json"));
  EXPECT_EQ(req.header("Expect"), "");
  EXPECT_EQ(dump_json(req.json),
            R"({"model":"my-model","messages":[{"role":"user","content":"hello"}],"max_tokens":2048,)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}

}  // namespace
}  // namespace quorrin::llm
