/*
 * Builds Edge's command line, the best-first list of places Edge may be installed, and the rule
 * for when the window counts as closed.
 */
#include "host/edge_window.hpp"

namespace quorrin::host {

std::vector<std::string> EdgeArguments(const std::string& url, const std::string& config_dir) {
  std::string dir = config_dir;
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return {"--app=" + url, "--user-data-dir=" + dir + "\\webview", "--window-size=1280,820"};
}

std::vector<std::string> EdgeCandidates(const EdgePlaces& p) {
  std::vector<std::string> out;
  // Skips empty paths and duplicates, keeping the first occurrence, so the best-first order
  // survives.
  auto add = [&out](const std::string& path) {
    if (path.empty()) return;
    for (const auto& have : out) {
      if (have == path) return;
    }
    out.push_back(path);
  };
  // A registry value may come quoted.
  auto unquote = [](std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
  };
  add(unquote(p.app_path_machine));
  add(unquote(p.app_path_user));
  const char* const kTail = "\\Microsoft\\Edge\\Application\\msedge.exe";
  for (const std::string* root : {&p.program_files_x86, &p.program_files, &p.local_app_data}) {
    if (!root->empty()) add(*root + kTail);
  }
  return out;
}

bool WindowClosed(const WindowWatch& w, const WindowRules& rules) {
  if (w.listeners > 0) return false;
  // A vanished browser ends the program at once; a running one gets the reconnect grace.
  if (w.ever_listened) return !w.browser_running || w.since_last_left >= rules.reconnect_grace;
  // A page that never listened ends the program only once a set first-listener limit has passed.
  return rules.first_listener && w.since_start >= *rules.first_listener;
}

}  // namespace quorrin::host
