// Real MCP servers from npm, installed by scripts/bootstrap.sh into
// tests/npm/node_modules.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "mcp/provider.hpp"

namespace fs = std::filesystem;
using namespace quorrin;
using namespace quorrin::mcp;
using quorrin::testing::eventually;
using quorrin::testing::have_npm_servers;
using quorrin::testing::npm_dir;
using quorrin::test::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Skips the test unless an @modelcontextprotocol directory exists under tests/npm/node_modules; it
// expands to an unbraced if, so it must stand as a whole statement at the start of a test body.
#define REQUIRE_NPM_SERVERS()                                                                         \
  if (!have_npm_servers())                                                                            \
  GTEST_SKIP() << "tests/npm/node_modules is missing: run scripts/bootstrap.sh (npm ci in tests/npm) " \
                  "to install the MCP servers these tests start"

// Runs the everything server's built script under node with the stdio argument; the Name
// "everything" becomes the provider's tool prefix, as in everything__echo below.
ServerConfig everything() {
  ServerConfig c;
  c.Name = "everything";
  c.Command = "node";
  c.Args = {npm_dir() + "/@modelcontextprotocol/server-everything/dist/index.js", "stdio"};
  return c;
}

// Exact-name linear scan, so the order of the list does not matter.
bool has_tool(const std::vector<ToolDef>& tools, const std::string& name) {
  for (const auto& t : tools) {
    if (t.name == name) return true;
  }
  return false;
}

TEST(EverythingServer, ToolsCallsAndErrors) {
  REQUIRE_NPM_SERVERS();
  auto c = Connect(Context::background(), everything());
  ASSERT_TRUE(c) << c.error().text();
  Client& cl = **c;
  // The everything server announces tools.listChanged in its initialize answer, and ListChanged
  // reports that.
  EXPECT_TRUE(cl.ListChanged());
  ASSERT_TRUE(cl.Ping(Context::background()));

  auto tools = cl.Tools(Context::background());
  ASSERT_TRUE(tools) << tools.error().text();
  EXPECT_TRUE(has_tool(*tools, "echo"));
  EXPECT_TRUE(has_tool(*tools, "get-sum"));
  // The server adds a tool once initialised and announces it; the cache
  // must let the new list through.
  EXPECT_TRUE(eventually([&] {
    auto t = cl.Tools(Context::background());
    return t && has_tool(*t, "simulate-research-query");
  }));

  // value_or("?") turns a failed call into "?", so a failure shows as an unequal string instead of
  // ending the test; the get-sum call checks that numbers in the arguments reach the server as
  // numbers.
  EXPECT_EQ(cl.CallTool(Context::background(), "echo", Json{{"message", "héllo"}}).value_or("?"), "Echo: héllo");
  EXPECT_EQ(cl.CallTool(Context::background(), "get-sum", Json{{"a", 2}, {"b", 3}}).value_or("?"),
            "The sum of 2 and 3 is 5.");
  auto image = cl.CallTool(Context::background(), "get-tiny-image", Json::object());
  ASSERT_TRUE(image) << image.error().text();
  // The image item is rendered as a bracketed summary with its mime type and byte count; other
  // text, newlines included, may stand on either side of it.
  EXPECT_THAT(*image, MatchesRegex("(.|\n)*\\[image: image/png, [0-9]+ bytes base64\\](.|\n)*"));
  auto structured = cl.CallTool(Context::background(), "get-structured-content", Json{{"location", "Chicago"}});
  ASSERT_TRUE(structured) << structured.error().text();
  EXPECT_THAT(*structured, HasSubstr("temperature"));

  // "a" is a string where a number is expected and "b" is missing; the server refuses, and only
  // the presence of some error text is checked, not its wording.
  auto bad_args = cl.CallTool(Context::background(), "get-sum", Json{{"a", "two"}});
  ASSERT_FALSE(bad_args);
  EXPECT_FALSE(bad_args.error().text().empty());
  // An unknown tool name must appear in the error text.
  auto unknown = cl.CallTool(Context::background(), "no-such-tool", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().text(), HasSubstr("no-such-tool"));
  ASSERT_TRUE(cl.Close());
}

// Through a provider, each tool name gets the server-name prefix and a description that ends in
// the call hint, with * marking the required message field.
TEST(EverythingServer, AsProvider) {
  REQUIRE_NPM_SERVERS();
  auto c = Connect(Context::background(), everything());
  ASSERT_TRUE(c) << c.error().text();
  auto p = NewProvider(*c);
  auto tools = p->Tools(Context::background());
  ASSERT_TRUE(tools);
  const tools::Tool* echo = nullptr;
  for (const auto& t : *tools) {
    if (t.Name == "everything__echo") echo = &t;
  }
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->Description,
            "Echoes back the input string Call as TOOL:everything__echo with a JSON object using: message*");
  // The arguments are wrapped in a fenced json block, as a model might write them; the provider
  // has to pull the object out before calling.
  auto r = echo->Run(Context::background(), "```json\n{\"message\":\"via provider\"}\n```");
  EXPECT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.output, "Echo: via provider");
}

// Two sibling directories under a scratch dir; only the canonical path of "inside" is given to the
// server, and the provider is scoped to that same path.
TEST(FilesystemServer, ScopedToItsDirectory) {
  REQUIRE_NPM_SERVERS();
  TempDir s;
  s.write("inside/notes.txt", "hello from inside\n");
  s.write("outside/secret.txt", "keep out\n");
  // canonical resolves any symlinks in the scratch path, so the allowed root and the paths in the
  // calls below are written the same way.
  std::string allowed = fs::canonical(s.file("inside")).string();
  ServerConfig cfg;
  cfg.Name = "fs";
  cfg.Command = "node";
  cfg.Args = {npm_dir() + "/@modelcontextprotocol/server-filesystem/dist/index.js", allowed};
  auto c = Connect(Context::background(), cfg);
  ASSERT_TRUE(c) << c.error().text();
  auto p = NewProviderWithScope(*c, allowed);
  auto tools = p->Tools(Context::background());
  ASSERT_TRUE(tools) << tools.error().text();
  // Copies each tool into a map keyed by its prefixed name, so the calls below can pick them by
  // name.
  std::map<std::string, tools::Tool> by_name;
  for (const auto& t : *tools) by_name[t.Name] = t;
  ASSERT_TRUE(by_name.count("fs__read_text_file"));
  ASSERT_TRUE(by_name.count("fs__write_file"));
  EXPECT_THAT(by_name["fs__read_text_file"].Description, HasSubstr("Call as TOOL:fs__read_text_file with a JSON object using: "));
  EXPECT_THAT(by_name["fs__read_text_file"].Description, HasSubstr("path*"));

  auto read = by_name["fs__read_text_file"].Run(Context::background(), "{\"path\":\"" + allowed + "/notes.txt\"}");
  EXPECT_FALSE(read.error) << read.error->text();
  EXPECT_THAT(read.output, HasSubstr("hello from inside"));

  auto write = by_name["fs__write_file"].Run(
      Context::background(), "{\"path\":\"" + allowed + "/new.txt\",\"content\":\"written by the server\"}");
  EXPECT_FALSE(write.error) << write.error->text();
  // The write is checked by reading the file back directly, not through the server.
  std::ifstream in(allowed + "/new.txt");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "written by the server");

  // A read under the sibling directory must fail with a "denied" message that does not carry the
  // file's contents.
  auto outside = by_name["fs__read_text_file"].Run(Context::background(),
                                                   "{\"path\":\"" + fs::canonical(s.file("outside")).string() + "/secret.txt\"}");
  ASSERT_TRUE(outside.error);
  EXPECT_THAT(outside.error->text(), ::testing::Not(HasSubstr("keep out")));
  EXPECT_THAT(outside.error->text(), HasSubstr("denied"));
}

}  // namespace
