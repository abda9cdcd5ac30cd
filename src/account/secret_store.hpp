// The user's keyring, for the credentials of the stored login.
//
// On Linux this is the Secret Service of the desktop session (GNOME
// Keyring, KWallet, ...) reached through libsecret. libsecret (and with it
// GLib) is loaded on first use, so a start of the program that
// never touches the login pays nothing for it, and a machine without it
// still runs. Items are found by an id of our own; the id is what the
// login file keeps instead of the secret.
//
// The program never waits on the user here: a store into a locked or
// missing default collection is refused at once (the caller then keeps the
// value itself), and no call lasts longer than 10 seconds, so an unlock
// prompt nobody answers cannot stall a login or the start of the window.
//
// Thread-safety: a store may be used from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace quorrin::account {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores `secret` as the item `id` (replacing one with that id).
  virtual Status Store(const std::string& id, const std::string& label, const std::string& secret) = 0;
  // The secret of item `id`; nothing when there is no such item.
  virtual Result<std::optional<std::string>> Lookup(const std::string& id) = 0;
  // Removes item `id`; no such item is no error.
  virtual Status Clear(const std::string& id) = 0;
};

// The session's Secret Service, or nullptr when none can be reached: no
// session bus in the environment (DBUS_SESSION_BUS_ADDRESS, or a socket
// $XDG_RUNTIME_DIR/bus), or libsecret-1.so.0 missing. A bus without a
// Secret Service shows as failing calls.
std::shared_ptr<SecretStore> SystemSecretStore();

}  // namespace quorrin::account
