#include "memory/fold.hpp"

#include "util/utf8.hpp"

namespace quorrin::memory {

char32_t fold_rune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // Latin-1: À..Þ except ×.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r == 0x178) return 0xFF;  // Ÿ
  // Latin Extended-A: upper case on the even code point of each pair, with
  // the odd-paired runs 0139..0148 and 0179..017E.
  if ((r >= 0x100 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) return (r % 2 == 0) ? r + 1 : r;
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r % 2 == 1) ? r + 1 : r;
  if (r == 0x17F) return 's';  // long s
  // Greek.
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r == 0x3C2) return 0x3C3;  // final sigma folds with sigma
  if (r == 0x386) return 0x3AC;
  if (r >= 0x388 && r <= 0x38A) return r + 37;
  if (r == 0x38C) return 0x3CC;
  if (r == 0x38E || r == 0x38F) return r + 63;
  // Cyrillic.
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return (r % 2 == 0) ? r + 1 : r;
  // Armenian.
  if (r >= 0x531 && r <= 0x556) return r + 48;
  // Latin Extended Additional.
  if ((r >= 0x1E00 && r <= 0x1E95) || (r >= 0x1EA0 && r <= 0x1EFF)) return (r % 2 == 0) ? r + 1 : r;
  if (r == 0x1E9E) return 0xDF;  // capital sharp s
  // Full-width Latin.
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
  return r;
}

std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t r : utf8::Runes(s)) utf8::append(out, fold_rune(r));
  return out;
}

}  // namespace quorrin::memory
