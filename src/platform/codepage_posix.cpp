// Code page conversion through iconv.
#include <errno.h>
#include <iconv.h>

#include <fmt/format.h>

#include "platform/codepage.hpp"

namespace quorrin::platform {

namespace {

// Maps a Windows code page number to a name iconv_open accepts: 936, 950 and 65001 get their own
// names, and any other number becomes "CP" plus its digits, so 1252 gives "CP1252".
std::string iconv_name(unsigned cp) {
  switch (cp) {
    case 936: return "GBK";
    case 950: return "BIG5";
    case 65001: return "UTF-8";
    default: return fmt::format("CP{}", cp);
  }
}

}  // namespace

// Always empty here: there is no console code page to report.
std::optional<unsigned> consoleCodePage() { return std::nullopt; }

std::optional<std::string> convertCodePage(std::string_view bytes, unsigned cp) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Starts at twice the input plus 16 bytes. On E2BIG the buffer doubles and the loop resumes,
  // with `used` keeping what was already written. Empty input skips the loop and returns an empty
  // string.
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
    // A result other than -1 means iconv consumed the whole input, so the loop ends.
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

}  // namespace quorrin::platform
