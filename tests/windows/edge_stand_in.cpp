// Stands in for Microsoft Edge in the window's test: writes the command line
// it was given to the file %QUORRIN_EDGE_LOG% and stays up, as Edge's
// window does, until a file of the same name with ".quit" added appears.
#include <windows.h>

#include <string>

int main() {
  wchar_t log[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"QUORRIN_EDGE_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const wchar_t* line = ::GetCommandLineW();
  int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), size, nullptr, nullptr);
  std::wstring part = std::wstring(log) + L".part";
  HANDLE f = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD wrote = 0;
  ::WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &wrote, nullptr);
  ::CloseHandle(f);
  // Whole or not at all, for the test that waits for it.
  if (!::MoveFileExW(part.c_str(), log, MOVEFILE_REPLACE_EXISTING)) return 4;
  std::wstring quit = std::wstring(log) + L".quit";
  while (::GetFileAttributesW(quit.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(100);
  return 0;
}
