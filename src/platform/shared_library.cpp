/*
 * Binds a symbol table all or nothing: every address is looked up first, and the slots are written
 * only when none is missing.
 */
#include "platform/shared_library.hpp"

#include <vector>

namespace quorrin::platform {

Status SharedLibrary::Bind(std::span<const Slot> table) const {
  std::vector<void*> found(table.size(), nullptr);
  std::string missing;
  for (size_t i = 0; i < table.size(); ++i) {
    auto p = Symbol(table[i].symbol_);
    if (p) {
      found[i] = *p;
    } else {
      missing += (missing.empty() ? "" : ", ") + std::string(table[i].symbol_);
    }
  }
  // This names every missing symbol, comma-separated, not only the first.
  if (!missing.empty()) return fail(name_ + " has no symbol " + missing);
  for (size_t i = 0; i < table.size(); ++i) table[i].assign_(table[i].slot_, found[i]);
  return {};
}

}  // namespace quorrin::platform
