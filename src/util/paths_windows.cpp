// The process's and the user's directories on Windows, as the program keeps
// paths: UTF-8 with '\' separators ("C:\Users\me").
#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/paths.hpp"
#include "util/windows_text.hpp"

namespace quorrin::paths {

namespace {

// Unset and empty variables both give "", which the callers test for.
std::string env_path(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  if (v == nullptr || *v == L'\0') return {};
  return windows::program_path(v);
}

}  // namespace

Result<std::string> cwd() {
  // The first call, with no buffer, returns the size needed including the terminating null. The
  // second returns the count written without it, so 0 or got >= n (the directory grew in between)
  // is reported as an error.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return fail("getwd: " + windows::error_text(::GetLastError()));
  buf.resize(got);
  return windows::program_path(buf);
}

std::string home_dir() {
  if (auto h = env_path(L"USERPROFILE"); !h.empty()) return h;
  std::string drive = env_path(L"HOMEDRIVE");
  std::string path = env_path(L"HOMEPATH");
  // The two variables are used only when both are set, and they are concatenated as they stand.
  if (!drive.empty() && !path.empty()) return drive + path;
  return "C:\\";
}

std::string config_dir() {
  std::string root = env_path(L"APPDATA");
  // The fallback is written with '/', which join's clean turns into '\'.
  if (root.empty()) root = join(home_dir(), "AppData/Roaming");
  return join(root, "MirelkoVovazide");
}

}  // namespace quorrin::paths
