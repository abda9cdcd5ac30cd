// A child for the Windows process tests, driven by its first argument:
//   args A B ...   prints each argument in brackets, one a line
//   echo           copies each line of stdin to stdout as "out:<line>" and
//                  to stderr as "err:<line>" until end of input
//   exit N         exits with N
//   env NAME       prints the variable's value (or "<unset>")
//   tree FILE      starts "sleep" as its own child, writes that child's pid
//                  to FILE, prints "ready", then sleeps
//   sleep          sleeps for a minute
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  auto narrow = [](const wchar_t* w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
  };
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", narrow(argv[i]).c_str());
    return 0;
  }
  if (mode == L"echo") {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::printf("out:%s\n", line.c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "err:%s\n", line.c_str());
      std::fflush(stderr);
    }
    return 0;
  }
  if (mode == L"exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
  if (mode == L"env" && argc > 2) {
    const wchar_t* v = ::_wgetenv(argv[2]);
    std::printf("%s\n", v != nullptr ? narrow(v).c_str() : "<unset>");
    return 0;
  }
  if (mode == L"tree" && argc > 2) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi)) {
      return 3;
    }
    FILE* f = ::_wfopen(argv[2], L"w");
    if (f == nullptr) return 4;
    std::fprintf(f, "%lu", pi.dwProcessId);
    std::fclose(f);
    std::printf("ready\n");
    std::fflush(stdout);
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(60000);
    return 0;
  }
  return 2;
}
