// A fixture for tests of the built `quorrin` binary as a user meets it: the
// binary found through QUORRIN_BINARY_DIR, a temporary folder holding its
// workspace (ws/, where it runs) and a home folder of its own (home/, with
// the configuration under home/.config on either system), and the loopback
// fake chat server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/fake_chat_server.hpp"
#include "support/platform_only.hpp"
#include "support/run_to_end.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::test {

class BuiltProgramTest : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::string>>;

  explicit BuiltProgramTest(std::string_view prefix) : tmp(prefix) {}

  void SetUp() override {
    const char* bin = std::getenv("QUORRIN_BINARY_DIR");
    ASSERT_NE(bin, nullptr) << "QUORRIN_BINARY_DIR is not set";
    binary = std::filesystem::absolute(std::filesystem::path(bin) / (OnWindows() ? "quorrin.exe" : "quorrin")).string();
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
    root = tmp.path();
    std::filesystem::create_directories(root / "ws");
    std::filesystem::create_directories(root / "home");
  }
  void TearDown() override { server.stop(); }

  // The home folder's variables (both systems' names: the configuration
  // lies under XDG_CONFIG_HOME on Linux, APPDATA on Windows), and the
  // endpoint's blank (so that the tester's own never reach the program)
  // unless `env` gives them; later values win.
  std::map<std::string, std::string> environment(const Env& env = {}) const {
    const std::string home = (root / "home").string();
    const std::string config = (root / "home" / ".config").string();
    std::map<std::string, std::string> vars = {
        {"AGENT_BASE_URL", ""}, {"AGENT_API_KEY", ""}, {"AGENT_MODEL", ""}, {"HOME", home},
        {"XDG_CONFIG_HOME", config}, {"USERPROFILE", home}, {"APPDATA", config}};
    for (const auto& [k, v] : env) vars[k] = v;
    return vars;
  }

  // The binary with `args` in ws/, standard input a pipe, both outputs apart.
  platform::ProcessOptions options(const std::vector<std::string>& args, const Env& env = {}) const {
    platform::ProcessOptions o;
    o.program = binary;
    o.args = args;
    o.dir = (root / "ws").string();
    auto vars = environment(env);
    o.extra_env.assign(vars.begin(), vars.end());
    o.stdin_mode = platform::StdinMode::Pipe;
    o.output = platform::OutputMode::Separate;
    return o;
  }

  // Runs a started program to its end (run_to_end); an empty outcome when
  // it did not start.
  RunOutcome run_started(Result<std::unique_ptr<platform::Process>> p, const std::string& input = "") {
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    if (!p) return {};
    return run_to_end(**p, input);
  }

  // The fake server as the endpoint, through the variables.
  Env endpoint() const { return {{"AGENT_BASE_URL", server.base_url()}, {"AGENT_API_KEY", "sk-env"}}; }

  std::string binary;
  TempDir tmp;
  std::filesystem::path root;
  FakeChatServer server;
};

}  // namespace quorrin::test
