// Random bytes from the system: whole buffers, different each draw.
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorrin::platform {
namespace {

TEST(RandomBytes, FillsWholeBuffersDifferentlyEachTime) {
  EXPECT_TRUE(RandomBytes(nullptr, 0));
  // Larger than one getrandom call promises to fill at once.
  std::vector<unsigned char> a(1 << 20), b(1 << 20);
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // The tail was written too: a megabyte of zeros at the end is no chance.
  EXPECT_TRUE(std::any_of(a.end() - 4096, a.end(), [](unsigned char c) { return c != 0; }));
}

}  // namespace
}  // namespace quorrin::platform
