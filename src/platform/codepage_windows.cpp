// Code pages through the system's own tables.
#include <windows.h>

#include "platform/codepage.hpp"

namespace quorrin::platform {

std::optional<unsigned> consoleCodePage() {
  UINT cp = GetConsoleOutputCP();
  // No console (a program started without one): the system's code page.
  if (cp == 0 || cp == 0xFFFFFFFF) cp = GetACP();
  return cp;
}

std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
  auto len = static_cast<int>(bytes.size());
  // Invalid bytes fail the conversion rather than becoming replacement
  // characters; a few code pages take no flags at all.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(cp, flags, bytes.data(), len, nullptr, 0);
  if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = MultiByteToWideChar(cp, flags, bytes.data(), len, nullptr, 0);
  }
  if (n == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(cp, flags, bytes.data(), len, wide.data(), n) != n) return std::nullopt;
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

}  // namespace quorrin::platform
