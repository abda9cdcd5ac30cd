// `quorrin serve` started in a home folder of its own (its configuration
// under config/ on either system), its first line read: the address.
#pragma once

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/platform_only.hpp"
#include "support/temp_dir.hpp"

namespace quorrin::cli::testing {

// proc stays empty if the start failed, and port stays 0 when the first line carries no address.
struct Served {
  std::unique_ptr<platform::Process> proc;
  std::string first_line;
  int port = 0;
};

// QUORRIN_BINARY_DIR must be set. The home and config variables for both systems point into the
// temporary home, and the display variables are emptied.
inline Served serve(const test::TempDir& home, std::vector<std::pair<std::string, std::string>> env) {
  Served s;
  platform::ProcessOptions o;
  o.program = std::string(std::getenv("QUORRIN_BINARY_DIR")) + (test::OnWindows() ? "/quorrin.exe" : "/quorrin");
  // Port 0 lets the server pick a port, which is read back from its first line.
  o.args = {"serve", "--port", "0"};
  o.dir = home.path();
  o.extra_env = {{"HOME", home.path()},       {"XDG_CONFIG_HOME", home.file("config")},
                 {"USERPROFILE", home.path()}, {"APPDATA", home.file("config")},
                 {"DISPLAY", ""},              {"WAYLAND_DISPLAY", ""}};
  for (auto& kv : env) o.extra_env.push_back(kv);
  o.output = platform::OutputMode::Separate;
  auto p = platform::Process::Start(o);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  if (!p) return s;
  s.proc = std::move(*p);
  auto line = s.proc->ReadLine(platform::Stream::Stdout);
  // The first line is kept only when the read succeeded and gave a line.
  if (line && *line) s.first_line = **line;
  std::smatch m;
  if (std::regex_search(s.first_line, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/)"))) s.port = std::stoi(m[1]);
  return s;
}

}  // namespace quorrin::cli::testing
