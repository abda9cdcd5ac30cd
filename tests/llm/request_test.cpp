/*
 * Table tests for the request helpers: base URL normalisation, conversion of internal messages to
 * the chat-completions message array, the JSON body of a streaming chat request, merging of
 * streamed tool-call fragments into whole calls, and the text of HTTP errors. Each test calls one
 * function directly and compares its result with literal JSON or strings. No server is involved.
 */
#include "llm/request.hpp"

#include <gtest/gtest.h>

namespace quorrin::llm {
namespace {

// The cases pin the version-suffix rule. Surrounding whitespace and trailing slashes are removed.
// A last path segment of "v" followed by a digit is kept as is (v1beta, v2, v3). Any other ending,
// including a bare "v" or "vx", gets /v1 appended. Blank input yields an empty string.
TEST(NormalizeBaseURL, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://api.example.com/", "https://api.example.com/v1"},
      {"https://api.example.com", "https://api.example.com/v1"},
      {"https://api.example.com/v1///", "https://api.example.com/v1"},
      {"https://api.example.com/api/v2", "https://api.example.com/api/v2"},
      {"https://host/v1beta", "https://host/v1beta"},
      {"https://host/v3/", "https://host/v3"},
      {"https://host/vx", "https://host/vx/v1"},
      {"https://host/openai", "https://host/openai/v1"},
      {"https://host/vendor", "https://host/vendor/v1"},
      {"https://host/v", "https://host/v/v1"},
      {"  https://host/v1  \n", "https://host/v1"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeBaseURL(c.in), c.want) << c.in;
}

// An unknown role such as developer is sent as user. A user turn with images becomes an array of
// parts: a text part comes first only when the text is non-empty, and empty image URLs are
// dropped. A turn left with nothing keeps just its role. Tool calls become function-type entries,
// and tool results carry tool_call_id. Empty content is omitted rather than sent as "".
TEST(ToOpenAIMessages, EveryForm) {
  std::vector<Message> msgs = {
      {"system", "be brief", {}, {}, ""},
      {"developer", "odd role", {}, {}, ""},
      {"user", "", {{"data:image/png;base64,AAA"}, {""}}, {}, ""},
      {"user", "look", {{"data:image/png;base64,BBB"}}, {}, ""},
      {"user", "", {{""}}, {}, ""},
      {"assistant", "", {}, {{"call_1", "read", R"({"path":"a"})"}}, ""},
      {"assistant", "thinking", {}, {{"call_2", "ls", "{}"}}, ""},
      {"tool", "file text", {}, {}, "call_1"},
      {"tool", "", {}, {}, "call_2"},
      {"assistant", "", {}, {}, ""},
  };
  Json want = Json::parse(R"([
    {"role":"system","content":"be brief"},
    {"role":"user","content":"odd role"},
    {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}]},
    {"role":"user","content":[{"type":"text","text":"look"},
                              {"type":"image_url","image_url":{"url":"data:image/png;base64,BBB"}}]},
    {"role":"user"},
    {"role":"assistant","tool_calls":[{"id":"call_1","type":"function",
                                       "function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]},
    {"role":"assistant","content":"thinking","tool_calls":[{"id":"call_2","type":"function",
                                       "function":{"name":"ls","arguments":"{}"}}]},
    {"role":"tool","content":"file text","tool_call_id":"call_1"},
    {"role":"tool","tool_call_id":"call_2"},
    {"role":"assistant"}
  ])");
  EXPECT_EQ(toOpenAIMessages(msgs), want);
}

// Key order is compared through dump_json, so the serialiser must keep insertion order: model,
// messages, stream, stream_options.
TEST(BuildChatRequest, MembersAndOrder) {
  std::vector<Message> msgs = {{"user", "hi", {}, {}, ""}};

  Json plain = buildChatRequest("m", 0, msgs, nullptr);
  EXPECT_EQ(dump_json(plain),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");

  // Parallel has no effect while the tool list is empty, and a negative limit is treated like 0,
  // so max_tokens is left out.
  Tools empty;
  empty.Parallel = true;
  Json no_tools = buildChatRequest("m", -5, msgs, &empty);
  EXPECT_FALSE(no_tools.contains("tools"));
  EXPECT_FALSE(no_tools.contains("parallel_tool_calls"));
  EXPECT_FALSE(no_tools.contains("max_tokens"));

  Tools tools;
  tools.Spec.push_back({"read", "Read a file", Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})")});
  // A tool with a null schema is given an empty object schema, as the dump below checks.
  tools.Spec.push_back({"now", "The time", Json()});
  Json with = buildChatRequest("m", 1024, msgs, &tools);
  EXPECT_EQ(with["max_tokens"], 1024);
  EXPECT_FALSE(with.contains("max_completion_tokens"));
  EXPECT_FALSE(with.contains("parallel_tool_calls"));
  ASSERT_EQ(with["tools"].size(), 2u);
  EXPECT_EQ(with["tools"][0], Json::parse(R"({"type":"function","function":{"name":"read","description":"Read a file",
      "parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}})"));
  EXPECT_EQ(dump_json(with["tools"][1]["function"]["parameters"]), R"({"type":"object","properties":{}})");
  // Only the members set above are sent; sampling and tool-choice options are not added by
  // default.
  for (const char* absent : {"temperature", "tool_choice", "stop", "user", "top_p"}) {
    EXPECT_FALSE(with.contains(absent)) << absent;
  }

  // parallel_tool_calls appears only when tools exist and Parallel is set.
  tools.Parallel = true;
  EXPECT_EQ(buildChatRequest("m", 0, msgs, &tools)["parallel_tool_calls"], true);
}

// Builds one streamed tool_calls delta with a single fragment at index 0. The id, name and
// arguments are included only when non-null, so tests can mimic servers that omit fields.
Json frag(const char* id, const char* name, const char* args) {
  Json f = Json::object();
  f["index"] = 0;
  if (id) f["id"] = id;
  Json fn = Json::object();
  if (name) fn["name"] = name;
  if (args) fn["arguments"] = args;
  f["function"] = fn;
  return Json::array({f});
}

// Trace: the first id-less fragment starts call 0, and its name "ls" sticks. The next id-less
// fragment appends "1}", but its name is ignored because one is already set. Id "a" starts call 1,
// and the following fragment appends to it. Id "b" starts call 2 with an empty name, so the later
// "write" fills it. After that, "other" is ignored and "{}" is appended.
TEST(AccumulateToolCalls, Merging) {
  std::vector<ToolCall> calls;
  // A fragment without id before any call starts an anonymous call.
  accumulateToolCalls(calls, frag(nullptr, "ls", "{\"p\":"));
  accumulateToolCalls(calls, frag(nullptr, "ignored", "1}"));
  accumulateToolCalls(calls, frag("a", "read", "{\"path\":"));
  accumulateToolCalls(calls, frag(nullptr, "", "\"x.txt\"}"));
  accumulateToolCalls(calls, frag("b", "", ""));
  accumulateToolCalls(calls, frag(nullptr, "write", ""));
  accumulateToolCalls(calls, frag(nullptr, "other", "{}"));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].ID, "");
  EXPECT_EQ(calls[0].Name, "ls");
  EXPECT_EQ(calls[0].Arguments, "{\"p\":1}");
  EXPECT_EQ(calls[1].ID, "a");
  EXPECT_EQ(calls[1].Name, "read");
  EXPECT_EQ(calls[1].Arguments, "{\"path\":\"x.txt\"}");
  EXPECT_EQ(calls[2].ID, "b");
  EXPECT_EQ(calls[2].Name, "write");
  EXPECT_EQ(calls[2].Arguments, "{}");
}

// A fragment whose id equals the current call's id continues that call instead of opening a new
// one. Null fields in a fragment add nothing.
TEST(AccumulateToolCalls, RepeatedIdContinuesTheCall) {
  // Some servers send the id on every fragment of one call.
  std::vector<ToolCall> calls;
  accumulateToolCalls(calls, frag("c1", "edit", ""));
  accumulateToolCalls(calls, frag("c1", "", "{\"old\":"));
  accumulateToolCalls(calls, frag("c1", "edit", "\"a\"}"));
  accumulateToolCalls(calls, frag("c2", "read", "{}"));
  accumulateToolCalls(calls, frag("c2", nullptr, nullptr));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ID, "c1");
  EXPECT_EQ(calls[0].Name, "edit");
  EXPECT_EQ(calls[0].Arguments, "{\"old\":\"a\"}");
  EXPECT_EQ(calls[1].ID, "c2");
  EXPECT_EQ(calls[1].Arguments, "{}");
}

// The message comes from the error object's message field, and an array is joined with ", ". For a
// non-JSON body, a body without an error object, or an error given as a plain string, the raw body
// is appended after ", body: ".
TEST(HttpError, Texts) {
  EXPECT_EQ(httpError(429, "429 Too Many Requests",
                      R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit"}})")
                .text(),
            "error, status code: 429, status: 429 Too Many Requests, message: Rate limit reached");
  EXPECT_EQ(httpError(400, "400 Bad Request", R"({"error":{"message":["a","b"]}})").text(),
            "error, status code: 400, status: 400 Bad Request, message: a, b");
  std::string html = "<html><title>Blocked</title></html>";
  Error e = httpError(403, "403 Forbidden", html);
  EXPECT_TRUE(e.text().starts_with("error, status code: 403, status: 403 Forbidden, message: "));
  EXPECT_TRUE(e.text().ends_with(", body: " + html));
  Error no_obj = httpError(502, "502 Bad Gateway", R"({"detail":"down"})");
  EXPECT_EQ(no_obj.text(),
            R"(error, status code: 502, status: 502 Bad Gateway, message: no error object in the response, body: {"detail":"down"})");
  Error str_err = httpError(500, "500 Internal Server Error", R"({"error":"boom"})");
  EXPECT_TRUE(str_err.text().ends_with(R"(, body: {"error":"boom"})"));
}

}  // namespace
}  // namespace quorrin::llm
