#include <windows.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/platform_only.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::test {

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeFifo(const std::string&) { return false; }

std::string ThisProgramDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::u8string dir = std::filesystem::path(path).parent_path().u8string();
  return std::string(dir.begin(), dir.end());
}

bool ProcessGone(int pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;  // no such process any more
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

// The C runtime's copy of the environment, which getenv reads; an empty
// value removes the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

const char* ConfigRootVariable() { return "APPDATA"; }

}  // namespace quorrin::test
