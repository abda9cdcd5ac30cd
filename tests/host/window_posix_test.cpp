// The desktop window of Linux (GTK), for real: `quorrin` under a virtual
// display runs a check inside its page (a call, a streamed turn against
// the fake chat server, an event from the host, the page's policy, links),
// writes a screenshot, and closes; afterwards no child process of it is
// left. (The Windows window is Edge's: tests/windows runs it under Wine.)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace quorrin::host::test {
namespace {

using quorrin::test::FakeChatServer;
using quorrin::test::FakeReply;
using quorrin::test::read_text;
using quorrin::test::TempDir;
using quorrin::test::write_text;
using ::testing::UnorderedElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Command lines of running processes that mention `needle`.
std::vector<std::string> processes_mentioning(const std::string& needle) {
  std::vector<std::string> found;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    if (std::atoi(e->d_name) <= 0) continue;
    std::string cmd = read_text(std::string("/proc/") + e->d_name + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(needle) != std::string::npos) found.push_back(cmd);
  }
  ::closedir(d);
  return found;
}

// The program's home, with a stored MCP server that ignores the end of its
// input (closing the window must still stop it) and an opener that records
// the addresses handed to the desktop's browser.
void prepareHome(const TempDir& home, const std::string& source) {
  Json prefs = {{"workspace", home.path()},
                {"defaultPreset", "workspace-write"},
                {"nodeId", ""},
                {"mcpServers", Json::array({Json{{"name", "probe"},
                                                 {"command", "python3"},
                                                 {"args", Json::array({source + "/tests/mcp/fault_server.py",
                                                                       "--log", home.file("mcp.log"),
                                                                       "--ignore-eof"})}}})}};
  write_text(home.file("config/MirelkoVovazide/prefs.json"), dump_json(prefs, 2));
  write_text(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$1\" >> \"" + home.file("opened.txt") + "\"\n");
  std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
}

// `quorrin` without arguments under a virtual display and a session bus of
// its own, as a desktop session has, both ended with the run.
platform::ProcessOptions windowProcess(const TempDir& home, const std::string& binary,
                                       std::vector<std::pair<std::string, std::string>> env) {
  // A display number of its own for each run: a virtual display that was
  // just stopped may still be removing its socket, which would take a new
  // server's socket of the same number with it.
  static int runs = 0;
  const int display = 100 + static_cast<int>(::getpid() % 100) * 5 + runs++ % 5;
  platform::ProcessOptions opts;
  opts.program = "dbus-run-session";
  opts.args = {"--", "xvfb-run", "-a", "-n", std::to_string(display), "-s", "-screen 0 1400x900x24",
               binary + "/quorrin"};
  opts.dir = home.path();
  opts.extra_env = {
      {"HOME", home.path()},
      {"XDG_CONFIG_HOME", home.file("config")},
      {"XDG_DATA_HOME", home.file("data")},
      {"XDG_CACHE_HOME", home.file("cache")},
      {"PATH", home.file("bin") + ":" + env_or("PATH", "/usr/bin:/bin")},
      {"WAYLAND_DISPLAY", ""},
      {"GDK_BACKEND", "x11"},
      // Under AddressSanitizer: the leak checker's stop-the-world tracer
      // cannot run beside the script engine's threads at exit.
      {"ASAN_OPTIONS", env_or("ASAN_OPTIONS", "") + ":detect_leaks=0"},
  };
  opts.extra_env.insert(opts.extra_env.end(), env.begin(), env.end());
  opts.output = platform::OutputMode::Merged;
  return opts;
}

// Waits until no process mentions `needle` (the session's accessibility
// bus may take a moment to follow its session); returns those left.
std::vector<std::string> leftMentioning(const std::string& needle) {
  std::vector<std::string> left;
  for (int i = 0; i < 100; ++i) {
    left = processes_mentioning(needle);
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  return left;
}

TEST(Window, RunsThePageAndEndsCleanly) {
  const std::string source = env_or("QUORRIN_SOURCE_DIR", "..");
  const std::string binary = env_or("QUORRIN_BINARY_DIR", ".");
  for (const char* tool : {"xvfb-run", "dbus-run-session"})
    ASSERT_TRUE(platform::LookPath(tool)) << tool << " is missing: run scripts/bootstrap.sh";

  TempDir home("quorrin-window-");
  prepareHome(home, source);

  FakeChatServer chat;
  const std::string text = "Hello from the window, 你好, streamed in order.";
  chat.enqueue(FakeReply::text(text, 9));

  const std::string shot = binary + "/window.png";
  std::filesystem::remove(shot);
  platform::ProcessOptions opts =
      windowProcess(home, binary,
                    {{"QUORRIN_WINDOW_SCRIPT", source + "/tests/host/window_check.js"},
                     {"QUORRIN_WINDOW_SCRIPT_ARG", dump_json(Json{{"baseURL", chat.base_url()},
                                                                  {"openURL", "https://example.com/docs?a=1"},
                                                                  {"awayURL", "https://example.org/away"}})},
                     {"QUORRIN_WINDOW_SCREENSHOT", shot}});
  auto proc = platform::Process::Start(opts);
  ASSERT_TRUE(proc) << proc.error().text();
  std::string output;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      auto n = (*proc)->Read(platform::Stream::Stdout, buf, sizeof buf);
      if (!n || *n == 0) break;
      output.append(buf, *n);
    }
  });
  auto status = (*proc)->Wait(Context::background()->with_timeout(180s));
  (*proc)->StopReading();
  reader.join();
  ASSERT_TRUE(status) << status.error().text() << "\n" << output;
  EXPECT_TRUE(status->success()) << status->String() << "\n" << output;

  // The script's result is the last line the program printed.
  Json result;
  for (auto line : split_lines_view(output))
    if (!line.empty() && line.front() == '{') result = parse_json(line).value_or(Json());
  ASSERT_TRUE(result.is_object()) << output;
  EXPECT_EQ(result["permissions"], "workspace-write");
  EXPECT_THAT(json_string(result, "unknownRejected"), HasSubstr("unknown operation: NoSuchOperation"));
  EXPECT_EQ(result["configured"], "configured: model=test-model");
  EXPECT_EQ(result["turn"], "");
  EXPECT_EQ(result["reply"], text);
  EXPECT_EQ(result["lastDone"], true);
  EXPECT_EQ(result["doneCount"], 1);
  EXPECT_EQ(result["probeEvents"], 1);
  EXPECT_EQ(result["burstInOrder"], true);
  EXPECT_LT(json_int(result, "burstBatches", 2000), 2000);
  EXPECT_EQ(result["evalBlocked"], true);
  EXPECT_EQ(result["location"], "quorrin://app/");
  EXPECT_EQ(result["mcp"], Json::array({"probe:connected"}));
  // Web addresses went to the desktop; the file address went nowhere. Each
  // address is handed to its own opener process, so they may land in any order.
  EXPECT_THAT(split(trim(read_text(home.file("opened.txt"))), "\n"),
              UnorderedElementsAre("https://example.com/docs?a=1", "https://example.org/away"));

  EXPECT_EQ(read_text(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  // Closing the window stopped the MCP server and every web process.
  EXPECT_THAT(leftMentioning(home.path()), ::testing::IsEmpty());
  EXPECT_THAT(read_text(home.file("mcp.log")), HasSubstr("initialize"));
}

// The process whose program (first argument) is exactly `program` and
// whose working directory is `dir` (other tests may run the same binary).
int pidOf(const std::string& program, const std::string& dir) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  int found = 0;
  while (dirent* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmd = read_text(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmd.substr(0, cmd.find('\0')) != program) continue;
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/cwd", ec);
    if (!ec && std::filesystem::equivalent(cwd, dir, ec)) found = pid;
  }
  ::closedir(d);
  return found;
}

TEST(Window, AnEndingSignalClosesTheWindowAndItsChildren) {
  const std::string source = env_or("QUORRIN_SOURCE_DIR", "..");
  const std::string binary = env_or("QUORRIN_BINARY_DIR", ".");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir home("quorrin-window-signal-");
    prepareHome(home, source);
    platform::ProcessOptions opts = windowProcess(home, binary, {});
    opts.output = platform::OutputMode::Null;
    auto proc = platform::Process::Start(opts);
    ASSERT_TRUE(proc) << proc.error().text();
    // The window is up once its MCP server has been asked to start.
    int pid = 0;
    for (int i = 0; i < 600 && (pid == 0 || read_text(home.file("mcp.log")).find("initialize") == std::string::npos);
         ++i) {
      if (pid == 0) pid = pidOf(binary + "/quorrin", home.path());
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(pid, 0);
    ASSERT_THAT(read_text(home.file("mcp.log")), HasSubstr("initialize"));
    ASSERT_EQ(::kill(pid, sig), 0);
    auto status = (*proc)->Wait(Context::background()->with_timeout(60s));
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_THAT(leftMentioning(home.path()), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quorrin::host::test
