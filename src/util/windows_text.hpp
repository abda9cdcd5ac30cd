// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16
// for the system's wide-character calls. Used by the *_windows.cpp files
// only; the declarations carry no Windows types.
#pragma once

#include <string>
#include <string_view>

namespace quorrin::windows {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path for the wide file APIs: '/' turned into '\', and an absolute
// drive or UNC path given the "\\?\" prefix that lifts the 260-character
// limit.
std::wstring long_path(std::string_view utf8_path);

// A path the system gave, as the program keeps it: UTF-8 with '\'
// separators, without a "\\?\" prefix.
std::string program_path(std::wstring_view system_path);

// The system's message for an error code (GetLastError, WSAGetLastError),
// its first letter lower-cased and without the trailing period.
std::string error_text(unsigned long code);

}  // namespace quorrin::windows
