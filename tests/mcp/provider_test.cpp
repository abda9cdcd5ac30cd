/*
 * Tests the parts that turn MCP tools into quorrin tools: name sanitizing, schema hints, argument
 * decoding, and a provider over the fault server started through fault_config. The table tests run
 * each case through one function and print the input when a case fails. The provider test connects
 * once and reads the tools the fault server lists. It then runs echo through them while the server
 * logs every line it receives, and finally closes the client to see which results still hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "support/platform_only.hpp"
#include "mcp/provider.hpp"

using namespace quorrin;
using namespace quorrin::mcp;
using quorrin::testing::fault_config;
using quorrin::testing::read_lines;
using quorrin::test::TempDir;
using ::testing::HasSubstr;

namespace {

// As the cases show: outer spaces are dropped; inner spaces, dots and slashes become underscores;
// hyphens, underscores and digits stay; and a name left with nothing but underscores or non-ASCII
// falls back to "server", while "xü" keeps its x and gives "x_".
TEST(McpNames, SanitizeName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"fs", "fs"},
      {"  my server ", "my_server"},
      {"中文", "server"},
      {"git-hub_2", "git-hub_2"},
      {"a.b/c", "a_b_c"},
      {"", "server"},
      {"___", "server"},
      {"ü", "server"},
      {"xü", "x_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeName(c.in), c.out) << c.in;
}

// Properties are listed in byte order (B, a_, b), required ones carry *, and a required name with
// no property (zzz) is ignored; a schema whose type is not "object" or that has no non-empty
// properties object gives the bare {} hint.
TEST(McpNames, SchemaHint) {
  struct Case {
    std::string schema, hint;
  } cases[] = {
      {R"({"type":"object","properties":{"path":{},"encoding":{}},"required":["path"]})",
       "Call as TOOL:fs__read_file with a JSON object using: encoding, path*"},
      {R"({"type":"object","properties":{"b":{},"B":{},"a_":{}},"required":["a_","zzz"]})",
       "Call as TOOL:fs__read_file with a JSON object using: B, a_*, b"},
      {R"({"type":"object","properties":{}})", "Call as TOOL:fs__read_file {}"},
      {R"({"type":"object"})", "Call as TOOL:fs__read_file {}"},
      {R"({"type":7,"properties":{"x":{}}})", "Call as TOOL:fs__read_file {}"},
      {R"({"properties":{"x":{}},"required":"x"})", "Call as TOOL:fs__read_file {}"},
      {R"([1])", "Call as TOOL:fs__read_file {}"},
      {"null", "Call as TOOL:fs__read_file {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(schemaHint(parse_json(c.schema).value(), "fs__read_file"), c.hint) << c.schema;
}

// Blank input and null mean no arguments, and an object inside prose is cut out; anything else
// fails and quotes the input, cut to 80 characters plus an ellipsis, as the 100-z case shows.
TEST(McpNames, DecodeArguments) {
  struct Case {
    std::string raw, json, error;
  } cases[] = {
      {"", "{}", ""},
      {"  \n ", "{}", ""},
      {"null", "{}", ""},
      {R"({"path":"a"})", R"({"path":"a"})", ""},
      {R"(I will read it: {"path":"x/y"} and then report.)", R"({"path":"x/y"})", ""},
      {"[1,2]", "", "arguments must be a JSON object, got \"[1,2]\""},
      {"} backwards {", "", "arguments must be a JSON object, got \"} backwards {\""},
      {std::string(100, 'z'), "", "arguments must be a JSON object, got \"" + std::string(80, 'z') + "…\""},
      // A lone surrogate escape from the model is a replacement character.
      {R"({"q":"smile \ud83d"})", "{\"q\":\"smile \uFFFD\"}", ""},
      // Nested past the bound: a clear error instead of a deep recursion in
      // the encoder's key sorting (here 40000 levels).
      {"{\"a\":" + std::string(40000, '[') + std::string(40000, ']') + "}", "",
       "arguments: invalid JSON: nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    auto r = decodeArguments(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.raw;
      EXPECT_EQ(dump_json(*r), c.json) << c.raw;
    } else {
      ASSERT_FALSE(r) << c.raw;
      EXPECT_EQ(r.error().text(), c.error) << c.raw;
    }
  }
}

TEST(McpProvider, ToolsOfAServer) {
  TempDir s;
  // The fault server's log receives every request line, so the test can see the exact arguments
  // the client sent.
  auto c = Connect(Context::background(), fault_config("my server", {}, s.file("log")));
  ASSERT_TRUE(c) << c.error().text();
  auto p = NewProviderWithScope(*c, "/srv/data");
  EXPECT_EQ(p->Name(), "mcp:my server");
  EXPECT_EQ(p->RestrictedTo(), "/srv/data");
  EXPECT_EQ(NewProvider(*c)->RestrictedTo(), "");
  auto tools = p->Tools(Context::background());
  ASSERT_TRUE(tools) << tools.error().text();
  // The fault server lists 17 named fault tools, a nameless one and plain, 19 entries in all;
  // dropping the nameless one leaves 18.
  ASSERT_EQ(tools->size(), 18u);  // the nameless tool is not offered
  const tools::Tool* echo = nullptr;
  const tools::Tool* plain = nullptr;
  for (const auto& t : *tools) {
    EXPECT_TRUE(t.Name.starts_with("my_server__")) << t.Name;
    EXPECT_TRUE(t.Schema.is_null());
    EXPECT_TRUE(t.Provider.empty());
    if (t.Name == "my_server__echo") echo = &t;
    if (t.Name == "my_server__plain") plain = &t;
  }
  ASSERT_TRUE(echo && plain);
  // A tool with a description keeps it before the hint; plain has none, so its description is
  // built from "MCP tool" and its name.
  EXPECT_EQ(echo->Description, "fault tool echo Call as TOOL:my_server__echo with a JSON object using: value");
  EXPECT_EQ(plain->Description, "MCP tool plain Call as TOOL:my_server__plain {}");

  // The server's echo returns its arguments as JSON, so the output shows that only the object was
  // sent, without the prose around it.
  auto r = echo->Run(Context::background(), "Here you go: {\"value\": \"v\"} thanks");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "{\"value\":\"v\"}");
  auto empty = echo->Run(Context::background(), "");
  EXPECT_EQ(empty.output, "{}");
  // The last logged line is the request for the empty call, which shows that the empty text went
  // out as arguments {}.
  EXPECT_THAT(read_lines(s.file("log")).back(), HasSubstr("\"params\":{\"arguments\":{},\"name\":\"echo\"}"));
  // A non-object is refused before any request is sent, and the quotes of the input are escaped in
  // the message.
  auto bad = echo->Run(Context::background(), "[\"no\"]");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->text(), "arguments must be a JSON object, got \"[\\\"no\\\"]\"");

  // This provider is made before the close, so its Tools call below is answered from the client's
  // cached list.
  auto failing = NewProvider(*c);
  (*c)->Close();
  auto after = failing->Tools(Context::background());
  ASSERT_TRUE(after);  // the cached list survives the close
  // echo came from the first provider; after Close its call fails, and the server name appears
  // twice in the wrapped message.
  auto call = echo->Run(Context::background(), "{}");
  ASSERT_TRUE(call.error);
  // Whether the read loop has recorded its reason yet decides the form.
  EXPECT_THAT(call.error->text(),
              ::testing::AnyOf("mcp: my server: tools/call echo: mcp: my server: mcp: server closed the connection",
                               "mcp: my server: tools/call echo: mcp: my server: connection is closed"));
}

}  // namespace
