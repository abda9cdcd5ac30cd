// Stands in for Explorer in the reveal tests: appends "explorer" and then
// each argument it was given, one a line, to the file %QUORRIN_EXPLORER_LOG%,
// and exits with 1 as Explorer does when it has opened its window.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t log[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"QUORRIN_EXPLORER_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::string text = "explorer\n";
  for (int i = 1; i < argc; ++i) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    text += arg + "\n";
  }
  FILE* f = ::_wfopen(log, L"ab");
  if (f == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return 1;
}
