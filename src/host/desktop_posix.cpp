#include "host/desktop.hpp"

#include <cstdlib>
#include <thread>

#include "platform/process.hpp"
#include "util/strings.hpp"

namespace quorrin::host {

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

bool IsWebURL(const std::string& url) {
  std::string lower = to_lower(url.substr(0, 8));
  auto rest = [&](size_t n) { return url.size() > n && url.find_first_of(" \t\r\n") == std::string::npos; };
  return (lower.rfind("http://", 0) == 0 && rest(7)) || (lower.rfind("https://", 0) == 0 && rest(8));
}

Status OpenInDesktop(const std::string& url) {
  if (!IsWebURL(url)) return fail("only http and https addresses are opened: " + url);
  if (!HasDisplay()) return fail("no desktop to open " + url + " in; open it in your browser");
  platform::ProcessOptions opts;
  opts.program = "xdg-open";
  opts.args = {url};
  opts.output = platform::OutputMode::Null;
  auto proc = platform::Process::Start(opts);
  if (!proc) return fail(Error::wrap("cannot open " + url, proc.error()));
  // Reaped on a thread of its own: the browser may keep xdg-open waiting.
  std::thread([p = std::move(*proc)]() mutable { (void)p->Wait(nullptr); }).detach();
  return {};
}

}  // namespace quorrin::host
