#include <windows.h>
#include <shellapi.h>

#include "host/desktop.hpp"
#include "util/windows_text.hpp"

namespace quorrin::host {

// A Windows session always has its desktop.
bool HasDisplay() { return true; }

Status OpenInDesktop(const std::string& url) {
  if (!IsWebURL(url)) return fail("only http and https addresses are opened: " + url);
  // The shell hands the address to the default browser; values above 32
  // mean success.
  auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", windows::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return fail("cannot open " + url + ": " + windows::error_text(::GetLastError()));
  return {};
}

}  // namespace quorrin::host
