// Turning a child's output bytes into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorrin::platform {

// Converts bytes in a Windows code page (936, 950, 65001; others by their
// "CP<n>" name) to UTF-8. nullopt when the converter is missing or the
// bytes are not valid in that code page.
std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp);

// Longest run of consecutive lead/trail byte pairs (lead 0x81-0xFE, trail
// 0x40-0xFE), the sign of double-byte (GBK / Big5) text.
size_t longestDoubleByteRun(std::string_view bytes);

// The code page console programs write in: the console's output code page,
// else the system's (Windows). None where there is no such thing (POSIX,
// whose programs write UTF-8).
std::optional<unsigned> consoleCodePage();

// Whether the bytes were cut at a size limit, which may split the last
// character.
enum class Cut { no, yes };

// Decodes output written in code page `cp`: with a code page other than
// UTF-8 (65001), its conversion when acceptable (valid UTF-8 without
// U+FFFD). Then valid UTF-8 passes unchanged; otherwise, when the bytes
// look double-byte, the first acceptable conversion from code page 936 then
// 950; otherwise the bytes with every invalid sequence replaced by U+FFFD.
// With Cut::yes a character split by the cut is dropped instead of making
// the whole text look like another encoding (or become U+FFFD). The result
// is always valid UTF-8.
std::string decodeOutput(std::string_view bytes, std::optional<unsigned> cp, Cut cut);

// decodeOutput with this system's consoleCodePage().
std::string decodeConsoleOutput(std::string_view bytes);
// The same for a capture that was cut at its size limit.
std::string decodeCutOutput(std::string_view bytes);

}  // namespace quorrin::platform
