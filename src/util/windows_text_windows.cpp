#include <windows.h>

#include <cwctype>

#include "util/windows_text.hpp"

namespace quorrin::windows {

std::wstring widen(std::string_view utf8) {
  // Empty input returns early, so the converter is never called with a zero-length source.
  if (utf8.empty()) return {};
  // The first call, with a null buffer, returns the needed length in UTF-16 units. Flag 0 makes
  // invalid bytes come out replaced instead of failing the call.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring long_path(std::string_view utf8_path) {
  std::wstring w = widen(utf8_path);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Separators are converted first so that C:/dir is recognised as a drive path; an already
  // prefixed path is returned as it is.
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  bool drive = w.size() >= 3 && std::iswalpha(w[0]) && w[1] == L':' && w[2] == L'\\';
  if (drive) return L"\\\\?\\" + w;
  // UNC form: \\server\share becomes \\?\UNC\server\share, dropping the two leading backslashes.
  // Relative paths and other forms get no prefix.
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

std::string program_path(std::wstring_view system_path) {
  std::wstring w(system_path);
  // The UNC prefix is checked first because it also starts with \\?\. The numbers 8 and 4 are the
  // lengths of the two prefixes.
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    w = L"\\\\" + w.substr(8);
  } else if (w.rfind(L"\\\\?\\", 0) == 0) {
    w = w.substr(4);
  }
  std::string out = narrow(w);
  // Replacing byte by byte cannot touch part of a multi-byte character, since every byte of one is
  // 0x80 or above.
  for (auto& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the buffer
  // argument, hence the cast of &buf and the LocalFree below. MAX_WIDTH_MASK keeps the message on
  // one line.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = narrow(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  // A code with no message text gets a fallback that names the number.
  if (text.empty()) return "system error " + std::to_string(code);
  // Lower-cases only an ASCII capital followed by a non-capital, so a message starting with an
  // acronym keeps it, while "The file ..." becomes "the file ...".
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] += 'a' - 'A';
  return text;
}

}  // namespace quorrin::windows
