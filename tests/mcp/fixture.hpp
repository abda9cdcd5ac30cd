// Shared pieces of the MCP tests: where the servers are, a scratch
// directory, and small waits for things another thread or process does.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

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
#include "support/temp_dir.hpp"

namespace quorrin::testing {

inline std::string source_dir() {
  const char* s = std::getenv("QUORRIN_SOURCE_DIR");
  return s != nullptr ? s : QUORRIN_TEST_SOURCE_DIR;
}

inline std::string fault_script() { return source_dir() + "/tests/mcp/fault_server.py"; }

// The fault-injecting server, with `log` receiving every line it reads.
inline mcp::ServerConfig fault_config(const std::string& name, std::vector<std::string> opts, const std::string& log) {
  mcp::ServerConfig c;
  c.Name = name;
  // The system interpreter directly: a version-manager shim in between
  // would make the logged pid a grandchild.
  c.Command = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  c.Args = {fault_script()};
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

// The fault server's pid, from the first line of its log.
inline int logged_pid(const std::string& log) {
  int pid = -1;
  eventually([&] {
    auto lines = read_lines(log);
    if (lines.empty() || lines[0].rfind("pid ", 0) != 0) return false;
    pid = std::stoi(lines[0].substr(4));
    return true;
  });
  return pid;
}

// True once the process is gone and reaped (no zombie left behind).
inline bool process_gone(int pid) { return pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace quorrin::testing
