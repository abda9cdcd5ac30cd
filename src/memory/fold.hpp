// Caseless comparison of note texts: simple Unicode case folding for the
// scripts with letter case that notes are written in (Latin, Greek,
// Cyrillic, Armenian, full-width Latin). Other characters map to
// themselves.
#pragma once

#include <string>
#include <string_view>

namespace quorrin::memory {

char32_t fold_rune(char32_t r);
std::string fold_case(std::string_view s);

}  // namespace quorrin::memory
