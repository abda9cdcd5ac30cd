// Code pages through the system's own tables.
#include <windows.h>

#include "platform/codepage.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

std::optional<unsigned> consoleCodePage() {
  UINT cp = ::GetConsoleOutputCP();
  // No console (a program started without one): the system's code page.
  if (cp == 0 || cp == 0xFFFFFFFF) cp = ::GetACP();
  return cp;
}

std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
  auto len = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS: bytes that are not valid in the code page fail the
  // conversion instead of turning into replacement characters. A few code
  // pages take no flags at all.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = ::MultiByteToWideChar(cp, flags, bytes.data(), len, nullptr, 0);
  if (n == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = ::MultiByteToWideChar(cp, flags, bytes.data(), len, nullptr, 0);
  }
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(cp, flags, bytes.data(), len, wide.data(), n) != n) return std::nullopt;
  // The system's tables map the code pages' user-defined areas (GBK's
  // 0xA140-0xA7A0, Big5's 0x8140-0xA0FE, ...) to private-use characters; no
  // real console text uses them, and taking them would make Big5 read as
  // GBK. They count as bytes the code page does not define.
  for (wchar_t c : wide) {
    if (c >= 0xE000 && c <= 0xF8FF) return std::nullopt;
  }
  return windows::narrow(wide);
}

}  // namespace quorrin::platform
