// The Windows Credential Manager: generic credentials of the signed-in
// user, kept on this machine (not roamed) and protected by the system with
// the user's logon.
//
// A generic credential holds at most 2560 bytes, less than a long token:
// a secret is kept in parts, "quorrin/<id>" holding the first and
// "quorrin/<id>/2", "quorrin/<id>/3", ... the rest. Storing a shorter
// secret removes the parts the longer one left behind.
#include <windows.h>
#include <wincred.h>

#include <fmt/format.h>

#include "account/secret_store.hpp"
#include "util/windows_text.hpp"

namespace quorrin::account {

namespace {

using windows::widen;

constexpr std::size_t kPartSize = CRED_MAX_CREDENTIAL_BLOB_SIZE;

std::wstring target(const std::string& id, std::size_t part) {
  std::string name = "quorrin/" + id;
  if (part > 0) name += "/" + std::to_string(part + 1);
  return widen(name);
}

Error failure(const char* what, DWORD code) { return Error(fmt::format("credential {}: Windows error {}", what, code)); }

class CredentialStore final : public SecretStore {
 public:
  Status Store(const std::string& id, const std::string& label, const std::string& secret) override {
    std::wstring comment = widen(label);
    std::size_t parts = secret.empty() ? 1 : (secret.size() + kPartSize - 1) / kPartSize;
    for (std::size_t i = 0; i < parts; ++i) {
      std::wstring name = target(id, i);
      std::string_view piece = std::string_view(secret).substr(i * kPartSize, kPartSize);
      CREDENTIALW cred{};
      cred.Type = CRED_TYPE_GENERIC;
      cred.TargetName = name.data();
      cred.Comment = comment.data();
      cred.CredentialBlobSize = static_cast<DWORD>(piece.size());
      cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(piece.data()));
      cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
      cred.UserName = const_cast<wchar_t*>(L"quorrin");
      if (!CredWriteW(&cred, 0)) return fail(failure("store", GetLastError()));
    }
    return removeFrom(id, parts);
  }

  Result<std::optional<std::string>> Lookup(const std::string& id) override {
    std::string out;
    for (std::size_t i = 0;; ++i) {
      PCREDENTIALW cred = nullptr;
      if (!CredReadW(target(id, i).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        DWORD code = GetLastError();
        if (code != ERROR_NOT_FOUND) return fail(failure("lookup", code));
        if (i == 0) return std::optional<std::string>();
        break;
      }
      std::size_t size = cred->CredentialBlobSize;
      out.append(reinterpret_cast<const char*>(cred->CredentialBlob), size);
      SecureZeroMemory(cred->CredentialBlob, size);
      CredFree(cred);
      // Only a full part can have a successor.
      if (size < kPartSize) break;
    }
    return std::optional<std::string>(std::move(out));
  }

  Status Clear(const std::string& id) override { return removeFrom(id, 0); }

 private:
  // Deletes part `first` and every later one, up to the first missing.
  static Status removeFrom(const std::string& id, std::size_t first) {
    for (std::size_t i = first;; ++i) {
      if (CredDeleteW(target(id, i).c_str(), CRED_TYPE_GENERIC, 0)) continue;
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return {};
      return fail(failure("clear", code));
    }
  }
};

}  // namespace

std::shared_ptr<SecretStore> SystemSecretStore() { return std::make_shared<CredentialStore>(); }

}  // namespace quorrin::account
