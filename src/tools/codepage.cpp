#include "tools/codepage.hpp"

#include <errno.h>
#include <iconv.h>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quorrin::tools {

namespace {

std::string iconv_name(unsigned cp) {
  switch (cp) {
    case 936: return "GBK";
    case 950: return "BIG5";
    case 65001: return "UTF-8";
    default: return fmt::format("CP{}", cp);
  }
}

bool acceptable(std::string_view text) {
  if (!utf8::valid(text)) return false;
  for (char32_t r : utf8::Runes(text)) {
    if (r == utf8::kReplacement) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_p = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t used = 0;
  bool ok = true;
  while (in_left > 0) {
    char* out_p = out.data() + used;
    size_t out_left = out.size() - used;
    size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    used = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ or a truncated final character
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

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

std::string decode(std::string_view bytes, bool cut) {
  if (bytes.empty()) return std::string();
  // Linux has no console code page: output is meant to be UTF-8, and
  // programs that still speak a legacy Chinese code page are caught by the
  // double-byte heuristic.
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

}  // namespace

std::string decodeConsoleOutput(std::string_view bytes) { return decode(bytes, false); }

std::string decodeCutOutput(std::string_view bytes) { return decode(bytes, true); }

}  // namespace quorrin::tools
