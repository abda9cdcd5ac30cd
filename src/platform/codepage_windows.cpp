// Code page conversion through the system's own tables.
#include <windows.h>

#include "platform/codepage.hpp"
#include "util/windows_text.hpp"

namespace quorrin::platform {

std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp) {
  if (bytes.empty()) return std::string();
  // MB_ERR_INVALID_CHARS: bytes that are not valid in the code page fail the
  // conversion instead of turning into replacement characters.
  int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n) !=
      n) {
    return std::nullopt;
  }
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
