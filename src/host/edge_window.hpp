// The desktop window on Windows: the page, served by the browser host on
// loopback, in an application window of Microsoft Edge (which every
// Windows 10 and 11 carries), with a profile of its own in the
// configuration folder. What to start and when the program ends are pure
// functions here; host/window_windows.cpp does the starting and watching.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorrin::host {

// Edge's arguments for the page at `url` (the loopback address with its
// token): an application window of 1280x820 without the browser's
// toolbars, its profile in `<config_dir>\webview` so the user's own browsing
// profile is neither touched nor needed.
std::vector<std::string> EdgeArguments(const std::string& url, const std::string& config_dir);

// Where Edge may be, best first: the "App Paths" registry value (the
// machine's, then the user's), then the standard folders under Program
// Files (x86), Program Files and the user's local application data. Empty
// inputs are skipped.
struct EdgePlaces {
  std::string app_path_machine;  // HKLM ...\App Paths\msedge.exe, default value
  std::string app_path_user;     // HKCU ...\App Paths\msedge.exe, default value
  std::string program_files_x86;
  std::string program_files;
  std::string local_app_data;
};
std::vector<std::string> EdgeCandidates(const EdgePlaces& places);

// What the watcher knows at one moment.
struct WindowWatch {
  bool browser_running = false;  // the Edge process this program started
  int listeners = 0;             // open event streams of the page
  bool ever_listened = false;    // the page has opened its stream at least once
  std::chrono::milliseconds since_start{0};
  std::chrono::milliseconds since_last_left{0};  // since the last listener left
};

struct WindowRules {
  // A reload closes the stream and opens it again within about a second.
  std::chrono::milliseconds reconnect_grace{3000};
  // How long the page has to open its stream the first time; none: no
  // limit (the default browser, whose tab the user may open later).
  std::optional<std::chrono::milliseconds> first_listener{std::chrono::seconds(60)};
};

// Whether the program ends now: once the page had its stream and has none
// left (at once when the browser is gone too; after the reconnect grace
// while it runs, since Edge may hand the window to a browser already
// running and keep going after it closes), or when the page never opened
// its stream in time.
bool WindowClosed(const WindowWatch& w, const WindowRules& rules = {});

}  // namespace quorrin::host
