// A temporary workspace, a policy on it, and helpers to watch processes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/policy.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/json.hpp"

namespace quorrin::tools::shell::testing {

class TempWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    policy = NewPolicy(dir);
  }

  void write(const std::string& rel, const std::string& text) { test::write_text(tmp.file(rel), text); }
  std::string read(const std::string& rel) { return test::read_text(tmp.file(rel)); }

  test::TempDir tmp{"quorrin_shell_"};
  std::string dir;
  std::shared_ptr<Policy> policy;
};

// The shell tool on the workspace: a raw argument, or a command as JSON.
class ShellToolWorkspace : public TempWorkspace {
 protected:
  ToolResult run(const std::string& raw, ContextPtr ctx = Context::background()) {
    return MakeShellTool(policy).Run(ctx, raw);
  }
  ToolResult cmd(const std::string& command, ContextPtr ctx = Context::background()) {
    Json j = Json::object();
    j["command"] = command;
    return run(dump_json(j), std::move(ctx));
  }
};

// True while the process exists and is not a zombie.
inline bool alive(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits (bounded) for a killed process to disappear; true when it did.
inline bool gone(int pid) {
  for (int i = 0; i < 300 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

}  // namespace quorrin::tools::shell::testing
