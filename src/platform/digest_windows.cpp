// SHA-256 through the system's CNG provider (BCrypt), part of every Windows.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/digest.hpp"

namespace quorrin::platform {

namespace {

constexpr ULONG kDigestSize = 32;

bool ok(NTSTATUS st) { return st >= 0; }

// The algorithm provider, opened once; an algorithm handle may create
// hashes on several threads at once.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}

}  // namespace

Result<std::string> Sha256Hex(std::string_view bytes) {
  BCRYPT_ALG_HANDLE alg = provider();
  if (alg == nullptr) return fail("SHA-256 failed: the system's SHA-256 provider is not available");
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  // One call takes at most 4 GiB.
  for (std::size_t at = 0; ok(st) && at < bytes.size();) {
    auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    st = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)), n, 0);
    at += n;
  }
  unsigned char md[kDigestSize];
  if (ok(st)) st = BCryptFinishHash(hash, md, kDigestSize, 0);
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!ok(st)) return fail("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kDigestSize * 2);
  for (unsigned char b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace quorrin::platform
