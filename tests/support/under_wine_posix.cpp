/*
 * The program never runs under Wine outside Windows, so this always reports false.
 */
#include "support/under_wine.hpp"

namespace quorrin::test {

bool UnderWine() { return false; }

}  // namespace quorrin::test
