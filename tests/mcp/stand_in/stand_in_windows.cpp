#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "stand_in.hpp"

namespace quorrin::mcp_stand_in {

int OwnPid() { return static_cast<int>(::GetCurrentProcessId()); }

void BinaryStdio() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

int StartOutputHolder() {
  // The same program with --hold: it inherits this process's output handle
  // and never touches it, as a helper process started by a server would.
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return -1;
  self.resize(n);
  std::wstring cmd = L"\"" + self + L"\" --hold";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

void SleepForever() {
  for (;;) ::Sleep(INFINITE);
}

void ExitNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

void IgnoreTermination() {}

}  // namespace quorrin::mcp_stand_in
