/*
 * Tests the chat client against a local fake chat server, running every parameterized test twice:
 * once over the program's own HTTP client and once over libcurl. Each test scripts one or more
 * replies with FakeReply and enqueues them on the fixture's fresh FakeChatServer. It then calls
 * one client method and checks three things: the observer events, the returned text or error, and
 * what the server recorded (body, headers, request count, remote port). A Recorder turns every
 * observer callback into an ordered string, so a test can compare a whole sequence at once.
 * Together the tests cover stream parsing, the request format, error texts, retry timing,
 * cancellation, deadlines, connection reuse, concurrency, construction checks and proxy variables.
 */
#include "llm/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <thread>

#include "net/http.hpp"
#include "llm/upstream.hpp"
#include "support/fake_chat_server.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::llm {
namespace {

using test::FakeChatServer;
using test::FakeReply;
using test::Millis;
using test::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything an observer saw, in order.
struct Recorder {
  // Usage is written as prompt/completion/total/cached. Keeping every callback in one ordered list
  // makes both the order and the chunk boundaries visible to a single equality check.
  std::vector<std::string> events;  // "delta:..", "reasoning:..", "usage:p/c/t/k", "calls:n"
  std::string text;
  std::vector<ToolCall> calls;
  std::vector<Usage> usage;

  // The lambdas capture this, so the Recorder must outlive every call that uses the returned
  // Observer and must not be moved while one runs.
  Observer observer() {
    Observer o;
    o.OnDelta = [this](const std::string& s) {
      events.push_back("delta:" + s);
      // text joins all deltas, so a test can check the full reply no matter how it was chunked.
      text += s;
    };
    o.OnReasoning = [this](const std::string& s) { events.push_back("reasoning:" + s); };
    o.OnUsage = [this](const Usage& u) {
      usage.push_back(u);
      events.push_back("usage:" + std::to_string(u.PromptTokens) + "/" + std::to_string(u.CompletionTokens) + "/" +
                       std::to_string(u.TotalTokens) + "/" + std::to_string(u.CachedTokens));
    };
    o.OnToolCalls = [this](const std::vector<ToolCall>& c) {
      // Each batch replaces the previous one, so only the last OnToolCalls batch is kept.
      calls = c;
      events.push_back("calls:" + std::to_string(c.size()));
    };
    return o;
  }
};

// Every exchange runs over both HTTP clients: the program's own (the small
// one for these plain-http servers) and libcurl's.
enum class Transport { chosen, curl };

// Turns the test parameter into a transport: curl asks NewCurlClient for one, and any other value
// asks NewHttpClient.
std::shared_ptr<net::HttpClient> transportOf(Transport t) {
  return t == Transport::curl ? net::NewCurlClient() : net::NewHttpClient();
}

class ClientTest : public ::testing::TestWithParam<Transport> {
 protected:
  // Builds a client aimed at this test's server with key "sk-test". A max_tokens of 0 is the
  // default, and ImagesAndToolsOnTheWire shows that 0 leaves max_tokens out of the request body.
  std::shared_ptr<Client> client(const std::string& model = "test-model", int max_tokens = 0) {
    auto c = NewClientWithTransport(server.base_url(), "sk-test", model, max_tokens, transportOf(GetParam()));
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // A one-message conversation holding the given text as the user turn; the remaining fields are
  // left empty.
  static std::vector<Message> user(const std::string& text) { return {{"user", text, {}, {}, ""}}; }

  FakeChatServer server;
  // A context that is never cancelled, shared by the tests that do not exercise cancellation.
  ContextPtr ctx = Context::background();
};

TEST_P(ClientTest, StreamsAConversation) {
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

  // Reasoning arrives before content and usage before tool calls. The tool calls come once, at the
  // end, as a single batch of 2 rather than one event per fragment.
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

TEST_P(ClientTest, SendsTheRequestOnTheWire) {
  server.enqueue(FakeReply::text("ok"));
  // The model name and the 2048 token limit must both appear in the body checked below.
  auto c = client("my-model", 2048);
  ASSERT_TRUE(c->ChatStream(ctx, "hello", nullptr).has_value());
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_THAT(req.header("Content-Type"), StartsWith("application/json"));
  // No Expect header may be sent; libcurl can add Expect: 100-continue to a POST on its own.
  EXPECT_EQ(req.header("Expect"), "");
  // The exact text pins the key order: model, messages, max_tokens, stream, then stream_options
  // asking for usage in the stream.
  EXPECT_EQ(dump_json(req.json),
            R"({"model":"my-model","messages":[{"role":"user","content":"hello"}],"max_tokens":2048,)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}


TEST_P(ClientTest, SameEventsWhateverTheChunking) {
  // A lambda, so each enqueue gets a freshly built, identical script, and split_every works on its
  // own copy.
  auto script = [] {
    return FakeReply::stream()
        .raw(": keep-alive\r\n\r\n")
        .reasoning("思考一下", 3)
        .delta("Hello, 世界!", 4)
        .tool_call("call_9", "edit", R"({"path":"a","old":"x","new":"y"})", 5, /*repeat_id=*/true)
        .finish("tool_calls")
        .usage(10, 5, 15);
  };
  // The unsplit run is the reference that every split run must match.
  server.enqueue(script());
  Recorder whole;
  ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), whole.observer()).has_value());
  ASSERT_EQ(whole.calls.size(), 1u);  // one call although every fragment repeats its id
  EXPECT_EQ(whole.calls[0].Arguments, R"({"path":"a","old":"x","new":"y"})");
  // usage was given no fourth count, so the cached count is 0.
  EXPECT_EQ(whole.usage.at(0).CachedTokens, 0);
  // Splitting the bytes every n bytes can cut through "\r\n", through "data:", or through a 3-byte
  // UTF-8 character of 世界. The events must still match exactly, so the client has to buffer
  // partial lines and partial characters.
  for (size_t n : {1, 2, 3, 7, 64}) {
    server.enqueue(script().split_every(n));
    Recorder split;
    ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), split.observer()).has_value());
    EXPECT_EQ(split.events, whole.events) << "chunks of " << n;
  }
}

TEST_P(ClientTest, StreamEdgeCases) {
  // Usage with zero total is not reported; bytes after [DONE] are ignored;
  // CR LF and lone CR line endings.
  server.enqueue(FakeReply::stream()
                     .raw("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n")
                     .raw("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\r")
                     .raw("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":0,\"total_tokens\":0}}\n\n")
                     .raw("data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n")
                     .without_done());
  Recorder r1;
  ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), r1.observer()).has_value());
  // The lone-CR pair still ends the "b" event. Without that, "b" would be lost or would merge with
  // the next event.
  EXPECT_EQ(r1.events, (std::vector<std::string>{"delta:a", "delta:b"}));

  // A finish reason without [DONE] completes the reply too.
  server.enqueue(FakeReply::stream().delta("finished").finish("stop").without_done());
  Recorder r2;
  ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), r2.observer()).has_value());
  EXPECT_EQ(r2.text, "finished");

  // Two chunks on consecutive data lines without the blank line between.
  server.enqueue(FakeReply::stream().raw(
      "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n\n"));
  Recorder r3;
  ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), r3.observer()).has_value());
  // Per the SSE rules, consecutive data lines would be joined with a newline into one invalid JSON
  // text. Here each data line is parsed as its own chunk, so both deltas arrive.
  EXPECT_EQ(r3.text, "xy");
}

TEST_P(ClientTest, AResponseKeptOpenAfterDoneDoesNotHoldTheCaller) {
  // The server keeps the connection open after [DONE]. The call must return once [DONE] is read,
  // not wait for the connection to close.
  server.enqueue(FakeReply::stream().delta("kept open").raw("data: [DONE]\n\n").without_done().hang());
  Recorder r4;
  ASSERT_TRUE(client()->ChatStreamMessages(ctx, user("x"), r4.observer()).has_value());
  EXPECT_EQ(r4.text, "kept open");
}

TEST_P(ClientTest, ABodyThatEndsBeforeTheReplyIsCompleteIsInterrupted) {
  // The connection closes cleanly, but neither a finish reason nor [DONE]
  // came: the reply was cut, and its tool calls may be half-written.
  struct Case {
    const char* label;
    FakeReply reply;
    std::string text;
  } cases[] = {
      {"text", FakeReply::stream().delta("The answer is").without_done(), "The answer is"},
      {"half a tool call", FakeReply::stream().tool_call("c1", "shell", R"({"command": "touch half_)").without_done(), ""},
      {"usage but no finish", FakeReply::stream().delta("so far").usage(5, 2, 7).without_done(), "so far"},
      {"headers only", FakeReply::stream().without_done(), ""},
      {"null finish reason", FakeReply::stream().chunk(Json::parse(R"({"choices":[{"delta":{"content":"x"},"finish_reason":null}]})")).without_done(), "x"},
  };
  for (auto& c : cases) {
    server.enqueue(c.reply);
    Recorder rec;
    // ChatMessagesTools returns a ChatResult that carries the text gathered so far even when it
    // fails.
    ChatResult res = client()->ChatMessagesTools(ctx, user("x"), nullptr, rec.observer());
    ASSERT_FALSE(res.ok()) << c.label;
    EXPECT_THAT(res.error->text(), StartsWith("chat stream interrupted: the response ended before the reply "))
        << c.label;
    EXPECT_EQ(res.text, c.text) << c.label;
    // Tool calls from a cut reply never reach OnToolCalls, even when the fragments so far parse.
    EXPECT_TRUE(rec.calls.empty()) << c.label;
  }
  EXPECT_EQ(server.request_count(), std::size(cases)) << "a cut reply is not retried";
}

TEST_P(ClientTest, OddChunksFromOutsideAreReadSafely) {
  // A lone surrogate escape in a delta or in tool-call arguments, and token
  // counts far outside the range of an integer.
  server.enqueue(FakeReply::stream()
                     .raw(R"(data: {"choices":[{"delta":{"content":"smile \ud83d!"}}]})"
                          "\n\n")
                     .raw(R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"write",)"
                          R"("arguments":"{\"content\":\"\\ud83d\"}"}}]}}]})"
                          "\n\n")
                     .raw(R"(data: {"choices":[],"usage":{"prompt_tokens":1e300,"completion_tokens":-1e300,)"
                          R"("total_tokens":7,"prompt_tokens_details":{"cached_tokens":18446744073709551615}}})"
                          "\n\n")
                     .finish("tool_calls"));
  Recorder rec;
  auto st = client()->ChatStreamMessages(ctx, user("x"), rec.observer());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  // The lone high surrogate in content is replaced by U+FFFD, while the text around it is kept.
  EXPECT_EQ(rec.text, "smile \uFFFD!");
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].Arguments, R"({"content":"\ud83d"})");  // decoded later, leniently
  ASSERT_EQ(rec.usage.size(), 1u);
  // Both 1e300 and -1e300 become 0 rather than being clamped. The cached count, the largest 64-bit
  // unsigned value, also becomes 0, while the in-range total of 7 is kept.
  EXPECT_EQ(rec.usage[0].PromptTokens, 0);
  EXPECT_EQ(rec.usage[0].CompletionTokens, 0);
  EXPECT_EQ(rec.usage[0].TotalTokens, 7);
  EXPECT_EQ(rec.usage[0].CachedTokens, 0);

  // Nested past the bound: the reply fails clearly, nothing crashes.
  server.enqueue(FakeReply::stream().raw("data: {\"choices\":" + std::string(100000, '[') + "\n\n"));
  Recorder deep;
  auto failed = client()->ChatStreamMessages(ctx, user("x"), deep.observer());
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().text(), HasSubstr("nested deeper than 512 levels"));
}

TEST_P(ClientTest, CollectingCallsKeepTheTextAndNeverCallOnDelta) {
  server.enqueue(FakeReply::stream().reasoning("hmm").delta("Hello there", 2).usage(3, 2, 5, 1));
  Recorder rec;
  Observer obs = rec.observer();
  bool delta_called = false;
  // This replaces the Recorder's OnDelta, so the flag shows whether a collecting call ever
  // forwards deltas.
  obs.OnDelta = [&](const std::string&) { delta_called = true; };
  ChatResult res = client()->ChatMessagesTools(ctx, user("x"), nullptr, obs);
  ASSERT_TRUE(res.ok()) << res.error->text();
  EXPECT_EQ(res.text, "Hello there");
  EXPECT_FALSE(delta_called);
  // Reasoning and usage are still forwarded during a collecting call; only the deltas are kept
  // back into res.text.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"reasoning:hmm", "usage:3/2/5/1"}));

  // A stream that breaks after text and tool-call fragments: the text stays,
  // the calls are dropped, nothing is retried.
  server.enqueue(FakeReply::stream()
                     .delta("partial ")
                     .delta("answer")
                     .tool_call("c1", "read", R"({"path":"x"})", 2)
                     .break_stream());
  Recorder rec2;
  ChatResult broken = client()->ChatMessagesTools(ctx, user("x"), nullptr, rec2.observer());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.text, "partial answer");
  EXPECT_THAT(broken.error->text(), StartsWith("chat stream interrupted: "));
  EXPECT_TRUE(rec2.calls.empty());
  // One request per call in total, so the broken stream was not retried.
  EXPECT_EQ(server.request_count(), 2u);

  server.enqueue(FakeReply::text("plain"));
  // Chat also collects: the text comes back in the result.
  ChatResult plain = client()->Chat(ctx, "hi");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.text, "plain");
}

TEST_P(ClientTest, ImagesAndToolsOnTheWire) {
  server.enqueue(FakeReply::text("ok"));
  // The second image has an empty URL, and the prompt is empty.
  std::vector<Image> images = {{"data:image/png;base64,AAAA"}, {""}};
  ASSERT_TRUE(client()->ChatWithImages(ctx, "", images, Observer{}).ok());
  // Only the non-empty image becomes a content part, and an empty prompt adds no text part.
  EXPECT_EQ(dump_json(server.last_request().json["messages"]),
            R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}])");

  server.enqueue(FakeReply::text("ok"));
  Tools tools;
  tools.Parallel = true;
  // The tool is given a null schema.
  tools.Spec.push_back({"todo", "Todo list", Json()});
  ASSERT_TRUE(client()->ChatMessagesTools(ctx, user("x"), &tools, Observer{}).ok());
  auto body = server.last_request().json;
  EXPECT_EQ(dump_json(body["tools"]),
            R"([{"type":"function","function":{"name":"todo","description":"Todo list","parameters":{"type":"object","properties":{}}}}])");
  EXPECT_EQ(body["parallel_tool_calls"], true);
  // This client was built with max_tokens 0, so the key is absent.
  EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_P(ClientTest, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want_prefix;
    std::string want_suffix;
    std::string want_cause;  // text of the explained error's cause, if any
  };
  std::vector<Case> cases = {
      {"json error", FakeReply::json_error(400, "The model `x` does not exist"),
       "chat stream failed: error, status code: 400, status: 400 Bad Request, message: The model `x` does not exist",
       "", ""},
      {"refused key", FakeReply::json_error(401, "Invalid token (request id: 42)"),
       "chat stream failed: error, status code: 401, status: 401 Unauthorized, message: Invalid token (request id: 42)",
       "", ""},
      {"refused key, 429 in text", FakeReply::json_error(429, "Invalid token"),
       "chat stream failed: error, status code: 429, status: 429 Too Many Requests, message: Invalid token", "", ""},
      {"relay body explained", FakeReply::http(500, R"({"detail":{"message":"上游负载已饱和"}})"),
       "chat stream failed: 上游负载已饱和", "",
       R"(error, status code: 500, status: 500 Internal Server Error, message: no error object in the response, )"
       R"(body: {"detail":{"message":"上游负载已饱和"}})"},
      {"plain body", FakeReply::http(404, "no such route", "text/plain"),
       "chat stream failed: error, status code: 404, status: 404 Not Found, message: response body is not JSON, "
       "body: no such route",
       "", ""},
      {"200 with an error object", FakeReply::http(200, R"({"error":{"message":"余额不足"}})"),
       "chat stream interrupted: 余额不足", "", ""},
      {"error inside the stream",
       FakeReply::stream().delta("so far").raw("data: {\"error\":{\"message\":\"upstream overloaded\"}}\n\n"),
       "chat stream interrupted: upstream overloaded", "", ""},
      {"invalid chunk", FakeReply::stream().raw("data: {not json\n\n"),
       "chat stream interrupted: invalid stream chunk: invalid JSON", "", ""},
  };
  for (auto& c : cases) {
    // Counts restart for each case, so the check at the end counts this case's requests alone.
    server.clear_requests();
    server.enqueue(c.reply);
    auto st = client()->ChatStreamMessages(ctx, user("x"), Observer{});
    ASSERT_FALSE(st.has_value()) << c.name;
    const Error& e = st.error();
    EXPECT_THAT(e.text(), StartsWith(c.want_prefix)) << c.name;
    // Only plain status errors without an expected suffix must match the prefix exactly, so
    // nothing may be appended to them.
    if (c.want_suffix.empty() && c.want_prefix.starts_with("chat stream failed: error")) {
      EXPECT_EQ(e.text(), c.want_prefix) << c.name;
    }
    if (!c.want_suffix.empty()) {
      EXPECT_TRUE(e.text().ends_with(c.want_suffix)) << c.name << ": " << e.text();
    }
    // For the relay body, the top text is the body's detail.message, while the full status and
    // body text is kept two causes down.
    if (!c.want_cause.empty()) {
      ASSERT_NE(e.cause(), nullptr) << c.name;
      ASSERT_NE(e.cause()->cause(), nullptr) << c.name;
      EXPECT_EQ(e.cause()->cause()->text(), c.want_cause) << c.name;
    }
    // Each case, including the 429 about an invalid token and the 500 from the relay, is sent only
    // once.
    EXPECT_EQ(server.request_count(), 1u) << c.name << ": not retried";
  }
}

TEST_P(ClientTest, NetworkErrorIsNotRetried) {
  std::string url;
  {
    // The server is destroyed at the end of this scope, so the URL points at a port nothing
    // answers on.
    FakeChatServer gone;
    url = gone.base_url();
  }
  auto c = NewClientWithTransport(url, "k", "", 0, transportOf(GetParam()));
  ASSERT_TRUE(c.has_value());
  auto st = (*c)->ChatStream(ctx, "x", nullptr);
  ASSERT_FALSE(st.has_value());
  // The message quotes the base URL with /chat/completions appended. The /v1/chat/completions path
  // seen earlier means base_url already ends in /v1.
  EXPECT_THAT(st.error().text(), StartsWith("chat stream failed: Post \"" + url + "/chat/completions\": "));
}

TEST_P(ClientTest, RetryableFailuresAreRetriedUntilOneSucceeds) {
  // A rate limit with an OpenAI-shape body, then a proxy's block page, then
  // the reply: two waits (1 s, 2 s) and three requests.
  server.enqueue(FakeReply::json_error(429, "Rate limit reached for requests"));
  server.enqueue(FakeReply::html_error(502, "502 Bad Gateway"));
  server.enqueue(FakeReply::text("finally"));
  auto res = client()->Chat(ctx, "x");
  ASSERT_TRUE(res.ok()) << res.error->text();
  EXPECT_EQ(res.text, "finally");
  // Two failures plus the success.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_P(ClientTest, EachRetryIsAnnouncedWithTheServersWait) {
  // The body asks for 1.5 s: more than the first back-off of 1 s, so 2 s.
  server.enqueue(FakeReply::json_error(503, "Overloaded, please try again in 1.5s"));
  server.enqueue(FakeReply::text("ok"));
  std::vector<RetryNotice> notices;
  Observer obs;
  obs.OnRetry = [&](const RetryNotice& r) { notices.push_back(r); };
  auto t0 = Clock::now();
  auto res = client()->ChatObserved(ctx, "x", obs);
  ASSERT_TRUE(res.ok()) << res.error->text();
  // 50 ms of slack under the 2 s wait.
  EXPECT_GE(Clock::now() - t0, Millis(1950));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Attempt, 1);
  // Attempts is 3, matching the three waits and four requests in the next test.
  EXPECT_EQ(notices[0].Attempts, 3);
  EXPECT_EQ(notices[0].DelaySeconds, 2);
  EXPECT_EQ(notices[0].Status, 503);
  EXPECT_THAT(notices[0].Reason, HasSubstr("Overloaded, please try again in 1.5s"));
}

TEST_P(ClientTest, FourOverloadedAnswersBackOffOneTwoFourSeconds) {
  std::vector<Clock::time_point> arrivals;
  std::mutex mu;
  int n = 0;
  server.set_handler([&](const test::RecordedRequest&) {
    // The handler may run on the server's own threads, and the test reads arrivals afterwards.
    std::lock_guard<std::mutex> lock(mu);
    arrivals.push_back(Clock::now());
    return std::optional<FakeReply>(FakeReply::json_error(503, "busy " + std::to_string(++n)));
  });
  auto st = client()->ChatStream(ctx, "x", nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(),
            "chat stream failed: error, status code: 503, status: 503 Service Unavailable, message: busy 4");
  ASSERT_EQ(arrivals.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    auto gap = std::chrono::duration_cast<Millis>(arrivals[i + 1] - arrivals[i]).count();
    // The waits must be at least 950, 1950 and 3950 ms, that is 1000·2^i minus 50 ms of slack.
    EXPECT_GE(gap, 1000 * (1 << i) - 50) << "wait before attempt " << i + 1;
  }
}

TEST_P(ClientTest, CancellationReturnsPromptly) {
  // Already cancelled: nothing is sent.
  auto done = Context::background();
  // The context is cancelled before the call, so no request should be made.
  done->cancel();
  auto st0 = client()->ChatStream(done, "x", nullptr);
  ASSERT_FALSE(st0.has_value());
  EXPECT_EQ(st0.error().text(), "chat stream failed: context canceled");
  EXPECT_TRUE(st0.error().is(ErrCanceled));
  EXPECT_EQ(server.request_count(), 0u);

  // During the back-off wait (of a second): the last explained error comes
  // back at once.
  server.enqueue(FakeReply::http(503, R"({"message":"overloaded"})"));
  auto c1 = Context::background();
  std::thread canceller;
  Clock::time_point cancelled_at;
  Observer waiting;
  waiting.OnRetry = [&](const RetryNotice&) {
    // Starts only one canceller, even if OnRetry is called again.
    if (canceller.joinable()) return;
    canceller = std::thread([&] {
      std::this_thread::sleep_for(Millis(100));  // well into the wait
      cancelled_at = Clock::now();
      c1->cancel();
    });
  };
  auto st1 = client()->ChatStreamObserved(c1, "x", waiting);
  auto returned = Clock::now();
  ASSERT_TRUE(canceller.joinable()) << "no retry was announced";
  canceller.join();
  ASSERT_FALSE(st1.has_value());
  // Cancelling during the wait returns the explained 503 message, not "context canceled".
  EXPECT_EQ(st1.error().text(), "chat stream failed: overloaded");
  // Cancelled about 100 ms into the 1 s wait, the call must return well before the wait would have
  // ended.
  EXPECT_LT(returned - cancelled_at, Millis(800));
  // The cancelled wait sends no second request.
  EXPECT_EQ(server.request_count(), 1u);

  // During a slow stream: the transfer is aborted, the text so far kept.
  server.enqueue(FakeReply::stream().delta("first words").hang());
  auto c2 = Context::background();
  std::atomic<bool> got_text{false};
  Clock::time_point cancelled_mid_stream;
  // Waits for the first delta before cancelling, so the cancel lands mid-stream rather than before
  // the response.
  std::thread canceller2([&] {
    while (!got_text) std::this_thread::sleep_for(Millis(5));
    std::this_thread::sleep_for(Millis(100));  // the client is now idle in its poll
    cancelled_mid_stream = Clock::now();
    c2->cancel();
  });
  auto cl = client();
  ChatResult res;
  {
    // Collecting calls swallow OnDelta, so collect by hand to see when the
    // first words have arrived.
    Observer o;
    o.OnDelta = [&](const std::string& s) {
      res.text += s;
      got_text = true;
    };
    auto st = cl->ChatStreamMessages(c2, user("x"), o);
    if (!st) res.error = st.error();
  }
  auto stopped = Clock::now();
  canceller2.join();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.text, "first words");
  // Cancelling mid-stream gives "interrupted", whereas cancelling before sending gave "failed".
  EXPECT_EQ(res.error->text(), "chat stream interrupted: context canceled");
  EXPECT_TRUE(is_cancellation(*res.error));
  EXPECT_LT(stopped - cancelled_mid_stream, Millis(800));

  // A deadline ends a slow stream the same way. One that passes before the
  // first words have come (on a loaded machine) tells nothing about a slow
  // stream: the next try gives them longer.
  ChatResult timed;
  // The limit doubles from 200 ms up to 6400 ms, so there are at most six tries, and the loop
  // stops at the first try that received text.
  for (Millis limit(200);; limit *= 2) {
    server.enqueue(FakeReply::stream().delta("x").hang());
    timed = cl->Chat(Context::background()->with_timeout(limit), "x");
    // Empty text means the deadline passed before any delta arrived, which says nothing about a
    // slow stream.
    if (!timed.text.empty() || limit >= Millis(6400)) break;
  }
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.text, "x");
  EXPECT_EQ(timed.error->text(), "chat stream interrupted: context deadline exceeded");
  EXPECT_TRUE(timed.error->is(ErrDeadlineExceeded));
}

TEST_P(ClientTest, ReusesConnectionsAndServesThreadsIndependently) {
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    server.enqueue(FakeReply::text("r" + std::to_string(i)));
    ASSERT_TRUE(c->Chat(ctx, "x").ok());
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The same client port on all three sequential calls means one TCP connection was reused.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
  EXPECT_EQ(reqs[2].remote_port, reqs[0].remote_port);

  // Each reply echoes the prompt in pieces, slowly enough to overlap.
  server.set_handler([](const test::RecordedRequest& r) {
    std::string prompt = r.json["messages"][0]["content"].get<std::string>();
    FakeReply reply = FakeReply::stream();
    // Each character is its own delta, 2 ms apart. A 14-character prompt such as "thread-0-req-0"
    // takes at least 28 ms, long enough for the threads to overlap.
    for (char ch : prompt) reply.delay(Millis(2)).delta(std::string(1, ch));
    return std::optional<FakeReply>(reply);
  });
  constexpr int kThreads = 8, kEach = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string prompt = "thread-" + std::to_string(t) + "-req-" + std::to_string(i);
        auto res = c->Chat(ctx, prompt);
        // Getting exactly its own prompt back shows no thread's stream was mixed with another's.
        if (!res.ok() || res.text != prompt) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The 3 earlier requests plus 8 × 4 = 32 concurrent ones.
  EXPECT_EQ(server.request_count(), 3u + kThreads * kEach);
}

TEST(NewClient, ValidationAndSettings) {
  struct Case {
    const char* base;
    const char* key;
    const char* err;
  };
  const Case cases[] = {
      {"", "", "BaseURL is required"},
      {"", "k", "BaseURL is required"},
      {"http://x", "", "APIKey is required"},
      {" ", "k", nullptr},  // no trimming here: callers trim
  };
  for (const auto& c : cases) {
    // NewClient builds its own transport and is checked here without a server.
    auto r = NewClient(c.base, c.key, "m", 0);
    if (c.err) {
      ASSERT_FALSE(r.has_value()) << c.base;
      EXPECT_EQ(r.error().text(), c.err);
    } else {
      EXPECT_TRUE(r.has_value()) << c.base;
    }
  }
  auto c = NewClient("https://relay.example/openai/", "k", "", 0);
  ASSERT_TRUE(c.has_value());
  // An empty model name becomes gpt-4o-mini.
  EXPECT_EQ((*c)->Model(), "gpt-4o-mini");
  // The base URL is kept exactly as given, trailing slash included.
  EXPECT_EQ((*c)->Config().BaseURL, "https://relay.example/openai/");
  EXPECT_EQ((*c)->MaxOutputTokens(), 0);
  (*c)->SetMaxOutputTokens(512);
  // SetMaxOutputTokens changes the value reported by Config.
  EXPECT_EQ((*c)->Config().MaxOutputTokens, 512);
  EXPECT_NE((*c)->TransportForTest(), nullptr);
  // No proxy is configured on a client built this way.
  EXPECT_FALSE((*c)->ProxyForTest().has_value());
}

TEST_P(ClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  // A proxy that does not exist: the request must still reach the server.
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  std::vector<std::unique_ptr<ScopedEnv>> proxies;
  // Each variable is overwritten for this test by a ScopedEnv.
  for (const char* v : vars) proxies.push_back(std::make_unique<ScopedEnv>(v, "http://127.0.0.1:9"));
  server.enqueue(FakeReply::text("direct"));
  auto res = client()->Chat(ctx, "x");
  // The variables are restored before any assertion can end the test early.
  proxies.clear();
  ASSERT_TRUE(res.ok()) << res.error->text();
  EXPECT_EQ(res.text, "direct");
}

// The param test name gives each run a readable suffix, Chosen or Curl.
INSTANTIATE_TEST_SUITE_P(Transports, ClientTest, ::testing::Values(Transport::chosen, Transport::curl),
                         [](const auto& info) { return info.param == Transport::curl ? "Curl" : "Chosen"; });

}  // namespace
}  // namespace quorrin::llm
