// MCP servers that misbehave, through the extensions panel's operations:
// what state each ends in, what error the user sees, that a call on it
// ends with its context, and that removing it or ending the program leaves
// no process of it (or of its children) running. POSIX only: the fault
// server is a Python script (Wine has no Python) and the checks for left
// processes read /proc and wait on process groups.
#include <gmock/gmock.h>

#include <fstream>

#include "agent/agent.hpp"
#include "app/prefs.hpp"
#include "app_fixture.hpp"
#include "support/process_group.hpp"
#include "tools/registry.hpp"

namespace quorrin::app::test {
namespace {

using ::testing::HasSubstr;
using quorrin::test::wait_group_gone;

std::string fault_server() { return std::string(QUORRIN_SOURCE_ROOT) + "/tests/mcp/fault_server.py"; }

bool python_present() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Whether process `pid` still runs (a zombie waiting to be reaped does not).
bool running(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class MCPSupervisionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!python_present()) GTEST_SKIP() << "python3 is not installed";
    AppTimings t;
    t.mcpConnect = 3s;
    app_->SetTimingsForTest(t);
  }

  // Adds server `name` with the fault server's `flags`; returns its status.
  Json add(const std::string& name, const std::vector<std::string>& flags) {
    log_ = tmp_.file(name + ".log");
    Json args = Json::array({fault_server(), "--lifecycle-tools", "--log", log_});
    for (const auto& f : flags) args.push_back(f);
    auto r = call("AddMCPServer", Json::array({name, "python3", args}));
    EXPECT_TRUE(r.ok()) << *r.rejection;
    return status(name, r.value);
  }
  Json status(const std::string& name, const Json& list) {
    for (const auto& s : list)
      if (s["name"] == name) return s;
    return Json();
  }
  Json status(const std::string& name) { return status(name, call("MCPServers").value); }

  // The numbers the fault server logged under `key` ("pid", "child").
  int logged(const std::string& key) {
    std::ifstream f(log_);
    std::string k;
    int n = 0;
    while (f >> k) {
      if (k == key && f >> n) return n;
    }
    return 0;
  }

  tools::ToolResult run(const std::string& tool, const std::string& args, std::chrono::milliseconds limit) {
    auto ag = app_->agent();
    if (!ag) return tools::ToolResult::err("no agent");
    return ag->Tools()->Resolve(Context::background()->with_timeout(limit), tool, args);
  }

  std::string log_;
};

struct Step {
  std::string tool;   // without the server prefix
  size_t value_bytes; // the size of the "value" argument
  std::string want;   // a part of the call's error; "" for success
};

struct Case {
  const char* name;
  std::vector<std::string> flags;
  std::vector<Step> steps;
  const char* state;  // after the steps
  std::vector<std::string> error;  // parts of the state's error text
};

TEST_F(MCPSupervisionTest, MisbehavingServers) {
  const Case cases[] = {
      {"crash-on-call", {}, {{"crash", 0, "connection closed while awaiting tools/call"}}, "failed",
       {"server closed the connection", "fault server: crashing"}},
      {"exit-in-call", {}, {{"exit_soon", 0, "connection closed while awaiting tools/call"}}, "failed",
       {"server closed the connection"}},
      {"hang-init", {"--hang-initialize"}, {}, "failed", {"initialize", "context deadline exceeded"}},
      {"hang-list", {"--hang-list"}, {}, "failed", {"tools/list", "context deadline exceeded"}},
      // Its input pipe fills up: the write of a 1 MiB call waits, and ends
      // with the call's context.
      {"no-read", {}, {{"stop_reading", 0, ""}, {"echo", 1u << 20, "context deadline exceeded"}}, "connected", {}},
      {"flood", {}, {{"flood", 0, ""}}, "connected", {}},
      {"fork", {"--fork-child"}, {{"echo", 10, ""}}, "connected", {}},
      // Its child still holds the output, yet the server's end is seen.
      {"fork-exit", {"--fork-child"}, {{"exit_soon", 0, "connection closed while awaiting tools/call"}}, "failed",
       {"server closed the connection"}},
  };
  configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json added = add(c.name, c.flags);
    int pid = logged("pid");
    ASSERT_GT(pid, 0);
    int child = logged("child");
    for (const auto& s : c.steps) {
      std::string args = dump_json(Json{{"value", std::string(s.value_bytes, 'v')}});
      auto started = std::chrono::steady_clock::now();
      auto r = run(std::string(c.name) + "__" + s.tool, args, 1s);
      std::printf("    %-14s %-13s answered in %.2f s\n", c.name, s.tool.c_str(), seconds_since(started));
      if (s.want.empty()) {
        EXPECT_FALSE(r.error) << r.error->text();
      } else {
        ASSERT_TRUE(r.error) << s.tool;
        EXPECT_THAT(r.error->text(), HasSubstr(s.want));
      }
    }
    Json st = status(c.name);
    EXPECT_EQ(st["state"], c.state) << st.dump();
    for (const auto& part : c.error) EXPECT_THAT(st["error"].get<std::string>(), HasSubstr(part));
    if (std::string(c.state) == "failed") {
      EXPECT_EQ(st["toolCount"], 0);
    }

    auto started = std::chrono::steady_clock::now();
    auto removed = call("RemoveMCPServer", Json::array({c.name}));
    std::printf("    %-14s removed in %.2f s\n", c.name, seconds_since(started));
    ASSERT_TRUE(removed.ok()) << *removed.rejection;
    // Removing killed the server's group, its child included (a killed
    // process may take a moment to be gone).
    EXPECT_THAT(wait_group_gone(pid, 5s), ::testing::IsEmpty());
    if (child > 0) {
      for (int i = 0; i < 250 && running(child); ++i) std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(running(child)) << "child " << child;
    }
  }
}

// A failed server comes back with Reconnect once it behaves.
TEST_F(MCPSupervisionTest, ACrashedServerIsReconnectable) {
  configure();
  add("fault", {});
  ASSERT_TRUE(run("fault__crash", "{}", 5s).error);
  EXPECT_EQ(status("fault")["state"], "failed");
  auto again = status("fault", call("ReconnectMCPServers").value);
  EXPECT_EQ(again["state"], "connected") << again.dump();
  EXPECT_GT(again["toolCount"].get<int>(), 0);
  auto r = run("fault__echo", R"({"value":"back"})", 5s);
  EXPECT_FALSE(r.error) << r.error->text();
}

// Stop ends a turn whose tool call waits on a server that never answers.
TEST_F(MCPSupervisionTest, StopEndsATurnStuckOnAServer) {
  start();
  configure();
  add("stuck", {});
  server_.enqueue(FakeReply::tool_calls({{"c1", "stuck__hang", "{}"}}));
  auto turn = ask_async("s1", "call the stuck tool");
  ASSERT_TRUE(server_.wait_for_requests(1));
  // The call has reached the server when the server logged it.
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(log_);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (all.find("\"hang\"") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(call("StopStream").value, "stopping");
  ASSERT_EQ(turn.wait_for(30s), std::future_status::ready);
  std::printf("    turn ended %.2f s after Stop\n", seconds_since(stopped));
  EXPECT_EQ(turn.get(), "canceled");
}

// Stop ends a turn whose server announced a changed tool list and then
// never answers when asked for it again: the turn lists its tools (for the
// system prompt and the tool specifications) under its own context.
TEST_F(MCPSupervisionTest, StopEndsATurnWaitingOnARelisting) {
  start();
  configure();
  Json added = add("relist", {"--list-changed", "--hang-relist"});
  ASSERT_EQ(added["state"], "connected") << added.dump();
  int pid = logged("pid");
  ASSERT_GT(pid, 0);
  // The notification arrives before the call's answer, so the cached list
  // is dropped by the time the call returns.
  ASSERT_FALSE(run("relist__notify_changed", "{}", 5s).error);
  auto requests = [&] {
    std::ifstream f(log_);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = all.find("\"tools/list\""); at != std::string::npos; at = all.find("\"tools/list\"", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(requests(), 1u);

  server_.enqueue(FakeReply::text("hello"));
  auto turn = ask_async("s1", "list your tools");
  for (int i = 0; i < 1000 && requests() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(requests(), 2u) << "the turn never asked the server for its tools again";

  auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(call("StopStream").value, "stopping");
  // Without the turn's context the listing would wait for its own time-out
  // (minutes), far past this.
  ASSERT_EQ(turn.wait_for(30s), std::future_status::ready);
  std::printf("    turn ended %.2f s after Stop\n", seconds_since(stopped));
  EXPECT_EQ(turn.get(), "canceled");

  ASSERT_TRUE(call("RemoveMCPServer", Json::array({"relist"})).ok());
  EXPECT_THAT(wait_group_gone(pid, 5s), ::testing::IsEmpty());
}

// The program's way out: a server flooding its output and ignoring the end
// of its input, one with a child, one still connecting at start-up; none
// is left, whatever its state.
TEST_F(MCPSupervisionTest, EndingTheProgramLeavesNoServer) {
  std::string hanging_log = tmp_.file("hanging.log");
  ASSERT_TRUE(UpdatePrefs([&](Prefs& p, bool) {
    p.mcpServers.push_back(MCPServerPref{
        "hanging", "python3", {fault_server(), "--log", hanging_log, "--hang-initialize"}, {}, false});
    return true;
  }));
  configure();
  add("flood", {});
  int flood = logged("pid");
  ASSERT_FALSE(run("flood__flood", "{}", 5s).error);
  add("fork", {"--fork-child"});
  int fork = logged("pid");
  ASSERT_GT(logged("child"), 0);
  app_->startup(host_);
  log_ = hanging_log;
  int hanging = 0;
  for (int i = 0; i < 1000 && hanging == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    hanging = logged("pid");
  }
  ASSERT_GT(hanging, 0);
  auto started = std::chrono::steady_clock::now();
  app_.reset();
  std::printf("    the App ended in %.2f s\n", seconds_since(started));
  for (int pid : {flood, fork, hanging}) EXPECT_THAT(wait_group_gone(pid, 5s), ::testing::IsEmpty()) << pid;
}

}  // namespace
}  // namespace quorrin::app::test
