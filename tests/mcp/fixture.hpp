// Shared pieces of the MCP tests: where the servers are, a scratch
// directory, and small waits for things another thread or process does.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp/client.hpp"
#include "support/platform_only.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::testing {

inline std::string source_dir() {
  const char* s = std::getenv("QUORRIN_SOURCE_DIR");
  return s != nullptr ? s : QUORRIN_TEST_SOURCE_DIR;
}

// The stand-in server (stand_in/stand_in_main.cpp), built beside the test
// program.
inline std::string stand_in_program() {
  return test::ThisProgramDir() + "/" + QUORRIN_MCP_STAND_IN;
}

// The fault-injecting server, with `log` receiving every line it reads.
inline mcp::ServerConfig fault_config(const std::string& name, std::vector<std::string> opts, const std::string& log) {
  mcp::ServerConfig c;
  c.Name = name;
  c.Command = stand_in_program();
  if (!log.empty()) {
    c.Args.push_back("--log");
    c.Args.push_back(log);
  }
  for (auto& o : opts) c.Args.push_back(std::move(o));
  return c;
}

inline std::string npm_dir() { return source_dir() + "/tests/npm/node_modules"; }
inline bool have_npm_servers() { return std::filesystem::exists(npm_dir() + "/@modelcontextprotocol"); }

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls `cond` until it holds or ten seconds pass.
inline bool eventually(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A process id the fault server logged: its own ("pid", the first line)
// or its helper's ("child").
inline int logged_pid(const std::string& log, const std::string& label = "pid") {
  int pid = -1;
  eventually([&] {
    for (const auto& line : read_lines(log)) {
      if (line.rfind(label + " ", 0) != 0) continue;
      pid = std::stoi(line.substr(label.size() + 1));
      return true;
    }
    return false;
  });
  return pid;
}

// True once the process is gone (and on POSIX reaped: no zombie left behind).
inline bool process_gone(int pid) { return test::ProcessGone(pid); }

}  // namespace quorrin::testing
