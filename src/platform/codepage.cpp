#include "platform/codepage.hpp"

#include "util/utf8.hpp"

namespace quorrin::platform {

namespace {

bool acceptable(std::string_view text) {
  if (!utf8::valid(text)) return false;
  for (char32_t r : utf8::Runes(text)) {
    if (r == utf8::kReplacement) return false;
  }
  return true;
}

}  // namespace

size_t longestDoubleByteRun(std::string_view bytes) {
  size_t best = 0, run = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (i + 1 < bytes.size()) {
      auto trail = static_cast<unsigned char>(bytes[i + 1]);
      if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE) {
        ++run;
        if (run > best) best = run;
        i += 2;
        continue;
      }
    }
    run = 0;
    ++i;
  }
  return best;
}

namespace {

// Length of an incomplete UTF-8 sequence at the end of `s` (0 if none).
size_t incomplete_utf8_tail(std::string_view s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string decodeOutput(std::string_view bytes, std::optional<unsigned> cp, Cut cut_mode) {
  bool cut = cut_mode == Cut::yes;
  if (bytes.empty()) return std::string();
  // A console code page says what its programs write. Where there is none,
  // or it is UTF-8, output is meant to be UTF-8, and programs that still
  // speak a legacy Chinese code page are caught by the double-byte
  // heuristic; valid UTF-8 passes first there, as a conversion from 936
  // would turn it into other, wrong characters.
  if (cp && *cp != 0 && *cp != 65001) {
    auto text = convertCodePage(bytes, *cp);
    if (!text && cut) text = convertCodePage(bytes.substr(0, bytes.size() - 1), *cp);
    if (text && acceptable(*text)) return *text;
  }
  if (utf8::valid(bytes)) return std::string(bytes);
  if (cut) {
    std::string_view whole = bytes.substr(0, bytes.size() - incomplete_utf8_tail(bytes));
    if (utf8::valid(whole)) return std::string(whole);
  }
  if (longestDoubleByteRun(bytes) >= 2) {
    for (unsigned cp : {936u, 950u}) {
      auto text = convertCodePage(bytes, cp);
      if (!text && cut) text = convertCodePage(bytes.substr(0, bytes.size() - 1), cp);
      if (text && acceptable(*text)) return *text;
    }
  }
  // Raw invalid bytes would corrupt the JSON sent to the model.
  return utf8::sanitize(bytes);
}

std::string decodeConsoleOutput(std::string_view bytes) { return decodeOutput(bytes, consoleCodePage(), Cut::no); }

std::string decodeCutOutput(std::string_view bytes) { return decodeOutput(bytes, consoleCodePage(), Cut::yes); }

}  // namespace quorrin::platform
