/*
 * Computes SHA-256 through libcrypto's EVP functions, which are bound at run time from the shared
 * library instead of linked. The first call loads and binds them into a function-local static, and
 * every later call reuses that result.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>

#include "platform/shared_library.hpp"

namespace quorrin::platform {

namespace {

constexpr SharedLibrary::FileNames kCryptoFile{"libcrypto.so.3", "libcrypto.3.dylib", "libcrypto-3-x64.dll"};

struct CryptoApi {
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_Digest) digest;
};

Result<CryptoApi> load() {
  TRY_ASSIGN(auto lib, SharedLibrary::Load(kCryptoFile));
  CryptoApi c{};
  TRY(lib.Bind({
      {"EVP_sha256", c.sha256},
      {"EVP_Digest", c.digest},
  }));
  return c;
}

}  // namespace

Result<std::string> Sha256Hex(std::string_view bytes) {
  // A failed load is kept as well, so every later call returns the same error without trying
  // again.
  static const Result<CryptoApi> loaded = load();
  if (!loaded) return fail(loaded.error());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (loaded->digest(bytes.data(), bytes.size(), md, &len, loaded->sha256(), nullptr) != 1) {
    return fail("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte becomes two digits, high nibble first: 0x3c gives "3c".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

}  // namespace quorrin::platform
