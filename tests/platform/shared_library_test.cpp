// Loading libraries at run time, and the errors when that cannot be done.
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quorrin::platform {
namespace {

TEST(SharedLibrary, LoadsAndBindsOrSaysWhyNot) {
  auto missing = SharedLibrary::Load("libquorrin-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("cannot load libquorrin-missing.so.0: ", 0), 0u) << missing.error().text();

  auto libc = SharedLibrary::Load("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().text();
  decltype(&std::strlen) len = nullptr;
  ASSERT_TRUE(libc->Bind("strlen", len));
  EXPECT_EQ(len("four"), 4u);

  auto none = libc->Symbol("quorrin_no_such_symbol");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "libc.so.6 has no symbol quorrin_no_such_symbol");
}

}  // namespace
}  // namespace quorrin::platform
