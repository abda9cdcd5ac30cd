// MCP server management with the real npm servers.
#include "agent/agent.hpp"
#include "app_fixture.hpp"
#include "tools/registry.hpp"

namespace quorrin::app::test {
namespace {

// The root comes from QUORRIN_SOURCE_DIR, or "." when the variable is unset. With "." the path is
// relative to the working directory.
std::string npm_server(const std::string& package) {
  const char* src = std::getenv("QUORRIN_SOURCE_DIR");
  std::string root = src ? src : ".";
  return root + "/tests/npm/node_modules/@modelcontextprotocol/" + package + "/dist/index.js";
}

class MCPTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs_js_ = npm_server("server-filesystem");
    everything_js_ = npm_server("server-everything");
    // Skips when either server script or node is missing, so the tests run only where `npm
    // install` was done.
    if (!fs::exists(fs_js_) || !fs::exists(everything_js_) || !platform_has_node())
      GTEST_SKIP() << "MCP test servers are not installed (run npm install in tests/npm)";
  }
  // `command -v` exits with status 0 only when the shell finds node.
  static bool platform_has_node() { return std::system("command -v node >/dev/null 2>&1") == 0; }

  // Returns a null Json when no entry has `name`, which the removal check relies on.
  Json status_of(const Json& list, const std::string& name) {
    for (const auto& s : list)
      if (s["name"] == name) return s;
    return Json();
  }
  bool has_tool(const std::string& name) {
    for (const auto& t : call("Tools").value)
      if (t == name) return true;
    return false;
  }
  // The directories the running filesystem server was started on.
  std::string allowed_dirs() {
    auto ag = app_->agent();
    if (!ag) return {};
    auto r = ag->Tools()->Resolve(Context::background(), "fs__list_allowed_directories", "{}");
    return r.error ? r.error->text() : r.output;
  }
  // Each scope entry has the form "mcp:<name> → <root>".
  Json scope() { return call("Permissions").value["mcpScope"]; }

  std::string fs_js_, everything_js_;
};

TEST_F(MCPTest, AddListDisableEnableRemoveReconnect) {
  start();
  configure();
  auto r = call("AddMCPServer", Json::array({"my_server", "node", Json::array({fs_js_})}));
  // "my_server" is refused because tool names join server and tool with "__" (fs__read_text_file).
  // A name of only spaces gets the missing-name rejection instead.
  EXPECT_EQ(*r.rejection, "名称不能包含空格或下划线（会用于工具名前缀）");
  r = call("AddMCPServer", Json::array({"my server", "node", Json::array()}));
  EXPECT_EQ(*r.rejection, "名称不能包含空格或下划线（会用于工具名前缀）");
  r = call("AddMCPServer", Json::array({" ", "node", Json::array()}));
  EXPECT_EQ(*r.rejection, "MCP 服务器需要名称和启动命令");

  r = call("AddMCPServer", Json::array({"fs", "node", Json::array({fs_js_, workspace_})}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  Json fs_status = status_of(r.value, "fs");
  EXPECT_EQ(fs_status["state"], "connected") << fs_status.dump();
  EXPECT_GT(fs_status["toolCount"].get<int>(), 0);
  EXPECT_EQ(fs_status["error"], "");
  // The second argument is the root the filesystem server serves, which later tests see rewritten.
  EXPECT_EQ(fs_status["args"], Json::array({fs_js_, workspace_}));
  EXPECT_TRUE(has_tool("fs__read_text_file"));
  EXPECT_EQ(scope(), Json::array({"mcp:fs → " + workspace_}));
  EXPECT_EQ(prefs_json()["mcpServers"][0]["name"], "fs");

  r = call("AddMCPServer", Json::array({"fs", "node", Json::array()}));
  EXPECT_EQ(*r.rejection, "已存在名为 \"fs\" 的服务器");

  r = call("AddMCPServer", Json::array({"ev", "node", Json::array({everything_js_})}));
  ASSERT_TRUE(r.ok());
  Json ev = status_of(r.value, "ev");
  EXPECT_EQ(ev["state"], "connected");
  EXPECT_GT(ev["toolCount"].get<int>(), 5);
  EXPECT_TRUE(has_tool("ev__echo"));
  auto providers = call("ToolProviders").value;
  // Providers are listed as builtin first, then the servers in the order they were added.
  EXPECT_EQ(providers, Json::array({"builtin", "mcp:fs", "mcp:ev"}));

  // A server that cannot start is listed as failed with its text; the call
  // itself succeeds.
  r = call("AddMCPServer", Json::array({"bad", "/nonexistent/server-cmd", Json::array()}));
  ASSERT_TRUE(r.ok());
  Json bad = status_of(r.value, "bad");
  EXPECT_EQ(bad["state"], "failed");
  EXPECT_EQ(bad["error"].get<std::string>().rfind("mcp: bad: start", 0), 0u) << bad.dump();
  EXPECT_EQ(bad["toolCount"], 0);

  // Disabling stops it and takes its tools from the live agent.
  r = call("SetMCPServerEnabled", Json::array({"ev", false}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(status_of(r.value, "ev")["state"], "disabled");
  EXPECT_FALSE(has_tool("ev__echo"));
  // Disabling stores "disabled": true. Enabling removes the key entirely rather than storing
  // false.
  EXPECT_EQ(prefs_json()["mcpServers"][1]["disabled"], true);
  // The name is trimmed, so " ev " finds ev.
  r = call("SetMCPServerEnabled", Json::array({" ev ", true}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(status_of(r.value, "ev")["state"], "connected");
  EXPECT_TRUE(has_tool("ev__echo"));
  EXPECT_FALSE(prefs_json()["mcpServers"][1].contains("disabled"));
  EXPECT_EQ(*call("SetMCPServerEnabled", Json::array({"  ", true})).rejection, "缺少服务器名称");
  EXPECT_EQ(*call("SetMCPServerEnabled", Json::array({"zz", true})).rejection, "未找到名为 \"zz\" 的服务器");

  // A tool of a running server works through the live registry.
  auto echo = app_->agent()->Tools()->Resolve(Context::background(), "ev__echo", R"({"message":"hi there"})");
  ASSERT_FALSE(echo.error) << echo.error->text();
  EXPECT_NE(echo.output.find("hi there"), std::string::npos);

  // Removing: gone from the list, the file and the live registry.
  r = call("RemoveMCPServer", Json::array({"ev"}));
  ASSERT_TRUE(r.ok());
  // Once removed, the server is missing from the returned list, so status_of gives null.
  EXPECT_TRUE(status_of(r.value, "ev").is_null());
  EXPECT_FALSE(has_tool("ev__echo"));
  EXPECT_EQ(call("ToolProviders").value, Json::array({"builtin", "mcp:fs"}));
  EXPECT_EQ(*call("RemoveMCPServer", Json::array({"ev"})).rejection, "未找到名为 \"ev\" 的服务器");

  // Reconnecting restarts every enabled server; the failed one stays failed
  // and leaves no provider behind for the next agent.
  auto list = call("ReconnectMCPServers").value;
  EXPECT_EQ(status_of(list, "fs")["state"], "connected");
  EXPECT_EQ(status_of(list, "bad")["state"], "failed");
  // configure builds a new agent. The failed server adds no provider to it.
  configure();
  EXPECT_EQ(call("ToolProviders").value, Json::array({"builtin", "mcp:fs"}));
  EXPECT_TRUE(has_tool("fs__read_text_file")) << "a new agent gets the connected servers";

  auto runtimes = call("PluginRuntimes").value;
  // node is present, since SetUp skips the tests otherwise.
  EXPECT_TRUE(runtimes.contains("node"));
  EXPECT_FALSE(runtimes.contains("no-such-runtime"));
}

TEST_F(MCPTest, RootFollowsWorkspaceAndFullAccess) {
  start();
  configure();
  ASSERT_TRUE(call("AddMCPServer", Json::array({"fs", "node", Json::array({fs_js_, workspace_})})).ok());
  EXPECT_NE(allowed_dirs().find(workspace_), std::string::npos);

  std::string other = tmp_.file("other");
  fs::create_directories(other);
  ASSERT_TRUE(call("SetWorkspace", Json::array({other})).ok());
  // The re-targeting runs in the background, so the test waits for it before reading the stored
  // file.
  app_->WaitBackground();
  EXPECT_EQ(prefs_json()["mcpServers"][0]["args"][1], other);
  // The rewrite of the server's arguments must not overwrite the workspace that was saved
  // meanwhile.
  EXPECT_EQ(prefs_json()["workspace"], other) << "the re-targeting kept the workspace saved meanwhile";
  EXPECT_EQ(scope(), Json::array({"mcp:fs → " + other}));
  EXPECT_NE(allowed_dirs().find(other), std::string::npos) << allowed_dirs();

  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());
  app_->WaitBackground();
  // Under full access the server's root becomes "/".
  EXPECT_EQ(prefs_json()["mcpServers"][0]["args"][1], "/");
  EXPECT_EQ(scope(), Json::array({"mcp:fs → /"}));

  ASSERT_TRUE(call("SetPermission", Json::array({"workspace-write"})).ok());
  app_->WaitBackground();
  // Back on workspace-write, the root returns to the workspace.
  EXPECT_EQ(prefs_json()["mcpServers"][0]["args"][1], other);
  EXPECT_EQ(scope(), Json::array({"mcp:fs → " + other}));
  EXPECT_EQ(status_of(call("MCPServers").value, "fs")["state"], "connected");
}

TEST_F(MCPTest, StartupConnectsEnabledServersOnTheCurrentRoot) {
  write_text(prefs_path(), Json{{"workspace", workspace_},
                                {"mcpServers", Json::array({{{"name", "fs"},
                                                             {"command", "node"},
                                                             {"args", Json::array({fs_js_, "/stale/root"})}},
                                                            {{"name", "ev"},
                                                             {"command", "node"},
                                                             {"args", Json::array({everything_js_})},
                                                             {"disabled", true}}})}}
                               .dump());
  // Before start the enabled server is reported as connecting, and the disabled one as disabled.
  auto early = app_->MCPServers();
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[0].state, "connecting");
  EXPECT_EQ(early[1].state, "disabled");
  start();
  auto list = call("MCPServers").value;
  EXPECT_EQ(status_of(list, "fs")["state"], "connected");
  // start connects servers, but with no agent yet none of their tools is counted.
  EXPECT_EQ(status_of(list, "fs")["toolCount"], 0) << "no agent yet";
  // At start the server runs on the current workspace, as the scope shows, while its stored
  // arguments keep /stale/root.
  EXPECT_EQ(status_of(list, "fs")["args"][1], "/stale/root") << "the start-up adjustment is not stored";
  EXPECT_EQ(status_of(list, "ev")["state"], "disabled");
  EXPECT_EQ(scope(), Json::array({"mcp:fs → " + workspace_}));
  configure();
  // configure gives the agent the server's tools, and the server reports the workspace as allowed.
  EXPECT_NE(allowed_dirs().find(workspace_), std::string::npos);
  EXPECT_GT(status_of(call("MCPServers").value, "fs")["toolCount"].get<int>(), 0);
}

}  // namespace
}  // namespace quorrin::app::test
