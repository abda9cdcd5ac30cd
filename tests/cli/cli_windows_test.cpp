// The command line on Windows: a program ended from outside (Task
// Manager, a CI runner's time-out) takes its tool's whole process tree
// with it, through the job its tool runs in.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/cli_fixture.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"
#include "util/windows_text.hpp"

namespace quorrin::cli {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using testing::Cli;

// How many running processes have the program file `name` (any case).
int runningNamed(const std::string& name) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (to_lower(windows::narrow(e.szExeFile)) == to_lower(name)) ++n;
  }
  ::CloseHandle(snap);
  return n;
}

// Polls (bounded) until `done` holds; whether it did.
template <typename F>
bool within(std::chrono::seconds limit, F done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST_F(Cli, EndingTheProgramEndsItsToolsWholeTree) {
  // A copy of the system's ping under a name of this test's own, so that
  // its processes are told apart from everything else running; the tool's
  // command marks that it started, then waits on it for a minute.
  char system_dir[MAX_PATH] = {};
  ASSERT_GT(::GetSystemDirectoryA(system_dir, MAX_PATH), 0u);
  const std::string sleeper_name = "quorrin-sleeper-" + root.filename().string() + ".exe";
  const fs::path sleeper = root / sleeper_name;
  fs::copy_file(fs::path(system_dir) / "ping.exe", sleeper);
  const fs::path marker = root / "ws" / "started.txt";
  const std::string command = "echo up> started.txt& \"" + sleeper.string() + "\" -n 60 127.0.0.1 > nul";
  server.enqueue(FakeReply::tool_calls({{"call_1", "shell", Json{{"command", command}}.dump()}}));
  auto proc = start({"ask", "run", "it"}, endpoint());
  ASSERT_TRUE(proc);
  proc->CloseStdin();  // piped input would be read as an attachment first

  ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return fs::exists(marker) && runningNamed(sleeper_name) > 0; }))
      << "the shell call never started its program";

  // Only the program itself is ended, as from outside: the test's own job
  // around it stays, so what ends its tool is the program's doing.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(proc->pid()));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(::TerminateProcess(h, 1));
  EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  ::CloseHandle(h);
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return runningNamed(sleeper_name) == 0; }))
      << "a process of the tool outlived quorrin";
}

}  // namespace
}  // namespace quorrin::cli
