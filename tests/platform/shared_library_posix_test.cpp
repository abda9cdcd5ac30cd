// Loading libraries at run time, binding their functions, and the errors
// when that cannot be done. zlib stands in for the libraries the program
// loads: nothing in this test program links it.
#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorrin::platform {
namespace {

constexpr SharedLibrary::FileNames kZlib{"libz.so.1", "libz.1.dylib", "zlib1.dll"};

TEST(SharedLibrary, AMissingLibraryIsNamedWithTheLoadersReason) {
  auto missing = SharedLibrary::Load("libquorrin-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), ::testing::StartsWith("cannot load libquorrin-missing.so.0: "));
  EXPECT_THAT(missing.error().text(), ::testing::HasSubstr("libquorrin-missing.so.0: cannot open"));
}

TEST(SharedLibrary, BindsATableOfFunctionsThatWork) {
  auto z = SharedLibrary::Load(kZlib);
  ASSERT_TRUE(z) << z.error().text();
  decltype(&::zlibVersion) version = nullptr;
  decltype(&::crc32) crc = nullptr;
  ASSERT_TRUE(z->Bind({{"zlibVersion", version}, {"crc32", crc}}));
  EXPECT_STREQ(version(), ZLIB_VERSION);
  const char text[] = "hello";
  EXPECT_EQ(crc(0, reinterpret_cast<const Bytef*>(text), 5), 0x3610a686u);
}

TEST(SharedLibrary, AMissingSymbolIsNamedAndNoSlotIsBound) {
  auto z = SharedLibrary::Load(kZlib);
  ASSERT_TRUE(z) << z.error().text();
  decltype(&::zlibVersion) version = nullptr;
  decltype(&::crc32) crc = nullptr;
  auto bound = z->Bind({{"zlibVersion", version}, {"quorrin_no_such_symbol", crc}, {"quorrin_neither", crc}});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().text(), "libz.so.1 has no symbol quorrin_no_such_symbol, quorrin_neither");
  EXPECT_EQ(version, nullptr) << "a table is bound whole or not at all";

  auto one = z->Symbol("quorrin_no_such_symbol");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text(), "libz.so.1 has no symbol quorrin_no_such_symbol");
}

TEST(SharedLibraryDeathTest, OnlyAGlobalLoadServesLaterLookups) {
  // In a fresh process of its own: a global load is never taken back, so
  // this process (or an earlier repetition of the test) may have one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto local = SharedLibrary::Load(kZlib, {SharedLibrary::Resolve::Now, SharedLibrary::Scope::Local});
        bool ok = local && ::dlsym(RTLD_DEFAULT, "zlibVersion") == nullptr;
        auto global = SharedLibrary::Load(kZlib, {SharedLibrary::Resolve::Now, SharedLibrary::Scope::Global});
        ok = ok && global && ::dlsym(RTLD_DEFAULT, "zlibVersion") != nullptr;
        std::fputs(ok ? "scopes hold\n" : "scopes differ from what was asked\n", stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "scopes hold");
}

}  // namespace
}  // namespace quorrin::platform
