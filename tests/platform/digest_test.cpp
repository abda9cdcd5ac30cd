// SHA-256 against the standard's test vectors, on every system's provider.
#include "platform/digest.hpp"

#include <gtest/gtest.h>

namespace quorrin::platform {
namespace {

// The cases cover the empty input, one block, two blocks and a million "a"s spanning many blocks.
// The last is built with an explicit length, so its NUL byte is hashed rather than ending the
// input.
TEST(Digest, Sha256Vectors) {
  struct Case {
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    auto got = Sha256Hex(c.input);
    // Sha256Hex fails when the system's provider does; the test then stops and prints the error
    // text.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.input.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorrin::platform
