/*
 * Detects an X11 or Wayland session from the environment and hands web addresses to xdg-open,
 * reaping the child off the caller's thread.
 */
#include "host/desktop.hpp"

#include <cstdlib>
#include <thread>

#include "platform/process.hpp"

namespace quorrin::host {

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  return (x && *x) || (w && *w);
}

Status OpenInDesktop(const std::string& url) {
  // The address check comes first, so a bad address fails even where there is no display.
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
