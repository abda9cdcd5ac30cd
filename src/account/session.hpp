// account.json: the login kept between runs, in the configuration folder
// (folder 0700, file 0600, written whole through a temporary file).
//
//   {
//     "baseURL": "...", "accessToken": "...", "refreshToken": "...",
//     "username": "...", "tokenId": 3, "model": ""
//   }
//
// The two tokens are credentials. When the session offers a keyring
// (secret_store.hpp) they are kept there and the file holds only a
// reference, "keyring:<id>"; without one they are written as they are. A
// file with plain values is always read, and its values move into the
// keyring at the next save that finds one. A reference whose item cannot be
// read reads as an empty token (so the login is gone, not broken).
//
// Load, save and clear are serialised with one process-wide mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/secret_store.hpp"
#include "util/error.hpp"
#include "util/record.hpp"

namespace quorrin::account {

struct AccountSession {
  std::string baseURL;
  std::string accessToken;
  std::string refreshToken;
  std::string username;
  int64_t tokenId = 0;  // the chosen token; 0 = none
  std::string model;    // always written empty
};
QUORRIN_RECORD(AccountSession, baseURL, accessToken, refreshToken, username, tokenId, model)

// <configuration folder>/account.json; "" when the folder is unknown.
std::string AccountSessionPath();

// The stored login; nothing when the folder is unknown, the file cannot be
// read or decoded, or the access token is empty. References are resolved
// through the session's keyring (SystemSecretStore(), asked only when the
// file holds a reference).
std::optional<AccountSession> LoadAccountSession();

// Writes the login whole. Its tokens go to the session's keyring when
// there is one that takes them; a token it refuses is written plain. Fails
// when the folder is unknown or the file cannot be written.
Status SaveAccountSession(const AccountSession& s);

// Deletes the file and the keyring items it refers to; a missing file is
// no error.
Status ClearAccountSession();

// The same with a given keyring; nullptr: none (tokens written plain,
// references unreadable).
std::optional<AccountSession> LoadAccountSession(const std::shared_ptr<SecretStore>& keyring);
Status SaveAccountSession(const AccountSession& s, const std::shared_ptr<SecretStore>& keyring);
Status ClearAccountSession(const std::shared_ptr<SecretStore>& keyring);

// The prefix of a keyring reference in the file.
inline constexpr const char* kKeyringRef = "keyring:";

}  // namespace quorrin::account
