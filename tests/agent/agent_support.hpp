// Fixture for agent tests: a temporary workspace and configuration folder,
// the loopback fake chat server and an agent pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "llm/client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tools/policy.hpp"
#include "tools/registry.hpp"
#include "util/context.hpp"
#include "util/paths.hpp"

namespace quorrin::agent::testing {

namespace fs = std::filesystem;

// Every test gets a new temporary root holding a ws workspace and a config folder. Workspace
// writes are set to "never", and the agent uses a client aimed at the fake chat server.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the system's own spelling, as the agent shows it.
    workspace = paths::join(root_.path(), "ws");
    fs::create_directories(workspace);
    fs::create_directories(root_.file("config"));
    // The configuration root is pointed at the temporary folder before the policy, client and
    // agent are built.
    test::SetEnv(test::ConfigRootVariable(), root_.file("config"));
    policy = tools::NewPolicy(workspace);
    policy->Set(tools::kWorkspaceWrite, "never");
    // If this ASSERT fails, SetUp ends there and gtest skips the test body, so a test body never
    // sees a missing client.
    auto c = llm::NewClient(server.base_url(), "sk-test", "test-model", 0);
    ASSERT_TRUE(c.has_value());
    client = *c;
    agent = NewAgent(client, policy);
  }
  void TearDown() override {
    server.stop();
  }

  void writeFile(const std::string& rel, const std::string& content) {
    // The path is relative to the workspace and is written in binary mode. Parent folders are not
    // created, so they must already exist.
    std::ofstream(fs::path(workspace) / rel, std::ios::binary) << content;
  }

  // A tool that answers with a fixed function of its input.
  void addTool(const std::string& name, tools::RunFn run, const std::string& description = "A test tool.") {
    tools::Tool t;
    t.Name = name;
    t.Description = description;
    t.Run = std::move(run);
    // Every such tool takes one string property, text, and the required list is empty.
    t.Schema = tools::ObjectSchema({{"text", "string", "Anything."}}, {});
    agent->Tools()->Register(std::move(t));
  }

  // Members are destroyed in reverse order, so the agent and client go before the server, and the
  // temporary folder is removed last.
  test::TempDir root_{"quorrin-agent-"};
  std::string workspace;
  test::FakeChatServer server;
  std::shared_ptr<tools::Policy> policy;
  std::shared_ptr<llm::Client> client;
  std::shared_ptr<Agent> agent;
  ContextPtr ctx = Context::background();
};

// Everything an observer saw, in order, as short strings.
struct Recorder {
  // Every callback locks this before touching the recorded fields.
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<llm::Step> steps;
  std::string text;
  // When unset, every approval request is granted.
  std::function<bool(const llm::ApprovalRequest&)> approve;

  // The callbacks capture this, so the Recorder must outlive any run that uses the returned
  // observer.
  llm::Observer observer() {
    llm::Observer o;
    o.OnDelta = [this](const std::string& s) {
      std::lock_guard l(mu);
      events.push_back("delta:" + s);
      text += s;
    };
    o.OnUsage = [this](const llm::Usage& u) {
      std::lock_guard l(mu);
      events.push_back("usage:" + std::to_string(u.TotalTokens));
    };
    o.OnStep = [this](const llm::Step& s) {
      std::lock_guard l(mu);
      steps.push_back(s);
      events.push_back("step:" + std::to_string(s.Index) + ":" + s.Tool);
    };
    o.OnToolCalls = [this](const std::vector<llm::ToolCall>&) {
      std::lock_guard l(mu);
      events.push_back("toolcalls");
    };
    o.OnReasoning = [this](const std::string& s) {
      std::lock_guard l(mu);
      events.push_back("reasoning:" + s);
    };
    // The lock is released before approve runs. An approve function that reads the recorder would
    // otherwise deadlock on the non-recursive mutex.
    o.OnApproval = [this](const llm::ApprovalRequest& r) {
      {
        std::lock_guard l(mu);
        events.push_back("approval:" + r.Tool);
      }
      return approve ? approve(r) : true;
    };
    o.OnCompress = [this](const llm::CompressionStats& c) {
      std::lock_guard l(mu);
      // Records 1 when compression lowered the token count, and 0 otherwise.
      events.push_back("compress:" + std::to_string(c.TokensBefore > c.TokensAfter));
    };
    return o;
  }
};

}  // namespace quorrin::agent::testing
