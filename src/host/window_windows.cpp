// The desktop window on Windows: the browser host on loopback and the page
// in an application window of Microsoft Edge (host/edge_window.hpp). The
// program ends when that window is gone: the Edge process it started has
// ended, or the page's last event stream has closed and stayed closed.
// Without Edge the page goes to the default browser, its address printed.
#include <windows.h>

#include <iostream>
#include <memory>
#include <optional>

#include "host/browser_host.hpp"
#include "host/desktop.hpp"
#include "host/edge_window.hpp"
#include "host/window.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "util/paths.hpp"
#include "util/windows_text.hpp"

namespace quorrin::host {

namespace {

using std::chrono::milliseconds;

std::string registryString(HKEY root, const wchar_t* key) {
  wchar_t buf[MAX_PATH * 2];
  DWORD size = sizeof buf;
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return windows::narrow(buf);
}

std::string environment(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return windows::narrow(std::wstring_view(buf, n));
}

bool isFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(windows::widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// QUORRIN_EDGE names the program to use instead (a browser of the same
// family installed elsewhere, or a stand-in in tests).
std::optional<std::string> findEdge() {
  if (std::string chosen = environment(L"QUORRIN_EDGE"); !chosen.empty()) return chosen;
  const wchar_t* app_paths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  EdgePlaces places{registryString(HKEY_LOCAL_MACHINE, app_paths), registryString(HKEY_CURRENT_USER, app_paths),
                    environment(L"ProgramFiles(x86)"), environment(L"ProgramFiles"), environment(L"LOCALAPPDATA")};
  for (const auto& path : EdgeCandidates(places)) {
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

Status RunWindow(const WindowOptions& opts) {
  if (!opts.test.script.empty()) return fail("scripted window runs need the Linux window");
  ServeOptions serve;
  serve.is_operation = opts.is_operation;
  TRY_ASSIGN(auto server, BrowserServer::Start(opts.dispatch, serve));
  if (opts.startup) opts.startup(server->host());

  auto stop = Context::background()->child();
  platform::StopHandler on_stop([stop](platform::StopRequest) {
    stop->cancel();
    return true;
  });

  WindowRules rules;
  std::unique_ptr<platform::Process> edge;
  if (auto path = findEdge()) {
    platform::ProcessOptions po;
    po.program = *path;
    po.args = EdgeArguments(server->url(), paths::config_dir());
    po.output = platform::OutputMode::Null;
    auto started = platform::Process::Start(po);
    if (started) {
      edge = std::move(*started);
    } else {
      std::cerr << "cannot start Microsoft Edge: " << started.error().text() << "\n";
    }
  }
  if (!edge) {
    std::cerr << "open the page at " << server->url() << "\n" << std::flush;
    (void)OpenInDesktop(server->url());
    rules.first_listener.reset();
  }

  const auto started_at = Clock::now();
  auto last_left = started_at;
  WindowWatch watch;
  bool browser_running = edge != nullptr;
  uint64_t streams_seen = 0;
  while (stop->wait_for(milliseconds(200))) {
    if (browser_running && edge->TryWait()) browser_running = false;
    int listeners = server->listeners();
    uint64_t opened = server->streams_opened();
    auto now = Clock::now();
    if (listeners > 0 || opened != streams_seen) {
      streams_seen = opened;
      watch.ever_listened = true;
      last_left = now;
    }
    watch.browser_running = browser_running;
    watch.listeners = listeners;
    watch.since_start = std::chrono::duration_cast<milliseconds>(now - started_at);
    watch.since_last_left = std::chrono::duration_cast<milliseconds>(now - last_left);
    if (WindowClosed(watch, rules)) break;
  }
  server->Stop();
  return {};
}

}  // namespace quorrin::host
