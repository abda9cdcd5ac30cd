#include <windows.h>
#include <shellapi.h>

#include "cli/arguments.hpp"
#include "util/windows_text.hpp"

namespace quorrin::cli {

// The C runtime splits the command line by the same rules as
// CommandLineToArgvW; should that fail, the ANSI `argv` is better than none.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(windows::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace quorrin::cli
