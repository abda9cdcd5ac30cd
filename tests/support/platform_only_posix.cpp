#include "support/platform_only.hpp"

namespace quorrin::test {

bool UnderWine() { return false; }

}  // namespace quorrin::test
