// Whether the test program runs under Wine rather than a real Windows: a
// few cases meet limits of Wine's own system libraries and are skipped
// there, with the reason, instead of hanging or failing.
#pragma once

namespace quorrin::test {

bool UnderWine();

}  // namespace quorrin::test
