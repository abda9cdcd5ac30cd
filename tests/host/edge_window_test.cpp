// The Windows window's launch line and lifetime rules, as tables.
#include "host/edge_window.hpp"

#include <gtest/gtest.h>

namespace quorrin::host {
namespace {

using std::chrono::milliseconds;

TEST(EdgeWindow, CommandLine) {
  const std::string url = "http://127.0.0.1:51234/?token=abc";
  const std::vector<std::string> want = {"--app=" + url,
                                         "--user-data-dir=C:\\Users\\li\\AppData\\Roaming\\MirelkoVovazide\\webview",
                                         "--window-size=1280,820"};
  // With and without a trailing backslash on the folder, the profile directory comes out the same,
  // so the separator is never doubled.
  EXPECT_EQ(EdgeArguments(url, "C:\\Users\\li\\AppData\\Roaming\\MirelkoVovazide"), want);
  EXPECT_EQ(EdgeArguments(url, "C:\\Users\\li\\AppData\\Roaming\\MirelkoVovazide\\"), want);
}

TEST(EdgeWindow, CandidatesInOrderWithoutGapsOrRepeats) {
  // The first two fields name the same executable, once quoted and once bare. The quotes are
  // stripped and the repeat is dropped.
  EdgePlaces all{"\"C:\\Edge\\msedge.exe\"", "C:\\Edge\\msedge.exe", "C:\\Program Files (x86)", "C:\\Program Files",
                 "C:\\Users\\li\\AppData\\Local"};
  // The explicit executable comes first, then each install folder joined with the fixed
  // application path, in the order the fields are declared.
  std::vector<std::string> want = {"C:\\Edge\\msedge.exe",
                                   "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                   "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                                   "C:\\Users\\li\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe"};
  EXPECT_EQ(EdgeCandidates(all), want);
  EdgePlaces few;
  few.program_files = "D:\\Apps";
  // Fields left empty produce no candidate, so only the one folder that was set yields a path.
  EXPECT_EQ(EdgeCandidates(few), std::vector<std::string>{"D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe"});
  EXPECT_TRUE(EdgeCandidates(EdgePlaces{}).empty());
}

TEST(EdgeWindow, TheProgramEndsWhenThePageIsGone) {
  struct Case {
    const char* what;
    WindowWatch w;
    bool closed;
  };
  // The fields are, in order: whether the launched process still runs, how many pages listen now,
  // whether any page ever listened, and the milliseconds since start and since the last listener
  // left.
  auto watch = [](bool running, int listeners, bool ever, int since_start_ms, int since_left_ms) {
    return WindowWatch{running, listeners, ever, milliseconds(since_start_ms), milliseconds(since_left_ms)};
  };
  // The pairs of values bound each limit. A gap of 500 ms since a listener left is a reload and
  // 3000 ms is a close. 5000 ms without a first page is still loading and 60000 ms means it never
  // came.
  const Case cases[] = {
      {"page loading", watch(true, 0, false, 5000, 0), false},
      {"page open", watch(true, 1, true, 90000, 0), false},
      {"two tabs, one left", watch(true, 1, true, 90000, 60000), false},
      {"window closed, Edge gone", watch(false, 0, true, 90000, 0), true},
      {"reloading", watch(true, 0, true, 90000, 500), false},
      {"window closed, Edge still running", watch(true, 0, true, 90000, 3000), true},
      {"handed to a running Edge, page open", watch(false, 1, true, 90000, 0), false},
      {"handed to a running Edge, page coming", watch(false, 0, false, 20000, 0), false},
      {"the page never came", watch(true, 0, false, 60000, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowClosed(c.w), c.closed) << c.what;

  // The default browser's tab may be opened later: no limit for the first.
  WindowRules browser;
  // Without a limit for the first listener, an hour with no page is still not a close. Once a page
  // has come and gone and the process has ended, it is.
  browser.first_listener.reset();
  EXPECT_FALSE(WindowClosed(watch(false, 0, false, 3600000, 0), browser));
  EXPECT_TRUE(WindowClosed(watch(false, 0, true, 3600000, 0), browser));
}

}  // namespace
}  // namespace quorrin::host
