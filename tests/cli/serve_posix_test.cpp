// `quorrin serve` as a user starts it: the address first, the token from
// the environment when given, the page and the calls behind it, and a
// clean end on SIGINT, SIGTERM or SIGHUP with no child process left behind.
#include <httplib.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cli/serve_fixture.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quorrin::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;
using testing::Served;
using testing::serve;

int stop(Served& s, int sig) {
  ::kill(s.proc->pid(), sig);
  auto st = s.proc->Wait(Context::background()->with_timeout(30s));
  return st ? st->code : -2;
}

TEST(Serve, PrintsTheAddressFirstAndStopsCleanly) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    test::TempDir home("quorrin-serve-");
    std::string token(64, 'a');
    // A stored MCP server that ignores the end of its input.
    const std::string source = std::getenv("QUORRIN_SOURCE_DIR");
    Json prefs = {{"mcpServers", Json::array({Json{{"name", "probe"},
                                                   {"command", "python3"},
                                                   {"args", Json::array({source + "/tests/mcp/fault_server.py", "--log",
                                                                         home.file("mcp.log"), "--ignore-eof"})}}})}};
    test::write_text(home.file("config/MirelkoVovazide/prefs.json"), dump_json(prefs, 2));
    Served s = serve(home, {{"QUORRIN_SERVE_TOKEN", token}});
    ASSERT_TRUE(s.proc);
    EXPECT_THAT(s.first_line, MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/\?token=a{64})"));
    ASSERT_GT(s.port, 0);

    httplib::Client c("127.0.0.1", s.port);
    auto page = c.Get("/", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, HasSubstr("<html"));
    // The MCP server comes up in the background.
    Json servers;
    for (int i = 0; i < 100; ++i) {
      auto r = c.Post("/api/call/MCPServers", {{"Authorization", "Bearer " + token}}, "[]", "application/json");
      ASSERT_TRUE(r);
      servers = parse_json(r->body).value_or(Json())["result"];
      if (servers.size() == 1 && servers[0]["state"] == "connected") break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(servers[0]["state"], "connected") << servers.dump();

    EXPECT_EQ(stop(s, sig), 0) << sig;
    // Nothing of it is left running.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string cmd = test::read_text(e.path().string() + "/cmdline");
      if (cmd.find(home.path()) != std::string::npos) left.push_back(cmd);
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
}  // namespace quorrin::cli
