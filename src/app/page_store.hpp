// The page's stored records, kept by the backend in the configuration
// folder so that every origin the page is served from (a new port of
// `serve` each start) and the desktop window see the same history:
//
//   page/values/<file>.json            one per storage key the page keeps
//                                      (settings, providers, pins, ...)
//   page/conversations/<id>.json       one conversation per file
//   page/order.json                    the ids in the page's list order
//   page/secrets.json (0600)           API keys: "keyring:<item>" references,
//                                      or the keys themselves without a keyring
//
// Every file is written whole through a temporary file and renamed, so a
// reader never sees half a file, and a failed write leaves the old one.
// The window and `serve` may run at once on the same folder: each write
// replaces one file, and the last writer of a file wins. Nothing is
// deleted except on the page's explicit request, so a conversation one
// process wrote is never removed by another that does not know it.
//
// API keys never reach the value files or the conversations: settings'
// `apiKey` and every provider's `apiKey` go to the keyring when there is
// one (the account login's rule), else to secrets.json, readable by the
// user only; loading puts them back.
//
// Thread safety: one mutex serialises every method of one store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/secret_store.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

// What the page starts from: the stored values by storage key, the
// conversations in the page's order, and what could not be read.
struct PageData {
  std::map<std::string, Json> values;
  std::vector<Json> conversations;
  std::vector<std::string> problems;
};
QUORRIN_RECORD(PageData, values, conversations, QUORRIN_OMIT_EMPTY(problems))

// The largest conversation file (attachments travel inside it) and the
// largest other value.
inline constexpr size_t kMaxConversationBytes = 64u << 20;
inline constexpr size_t kMaxPageValueBytes = 8u << 20;

class PageStore {
 public:
  using KeyringSource = std::function<std::shared_ptr<account::SecretStore>()>;

  // `folder` gives the configuration folder at each call ("" when unknown);
  // `keyring` is asked once, when a key is first stored or read.
  PageStore(std::function<std::string()> folder, KeyringSource keyring);

  // Everything stored. Unreadable files are named in `problems` and left
  // where they are. Fails only when the folder is unknown.
  Result<PageData> Load();

  // Replaces the value under a storage key the page keeps (the `Keys()`).
  Status SaveValue(const std::string& key, const Json& value);

  // Writes each conversation in `changed` to its own file, then the list
  // order. A conversation that cannot be written (a bad id, too large, a
  // full disk) keeps its old file and does not stop the others; the error
  // names every one that failed.
  Status SaveConversations(const std::vector<std::string>& order, const std::vector<Json>& changed);

  // Removes the files of these conversations; a missing one is no error.
  Status DeleteConversations(const std::vector<std::string>& ids);

  // Takes what a page held in its own storage, once: a value only where
  // none is stored, a conversation only where none with its id is stored
  // or the stored one is older (`updatedAt`). What cannot be taken is
  // named in the error; the rest is taken.
  Status Import(const std::map<std::string, Json>& values, const std::vector<Json>& conversations);

  // The storage keys the page may save.
  static const std::vector<std::string>& Keys();
  // Whether `id` may name a conversation file: letters, digits, '-' and
  // '_', starting with a letter or digit, at most 128 characters.
  static bool ValidConversationId(const std::string& id);

 private:
  struct Paths;
  Result<Paths> paths() const;
  Status saveValueLocked(const Paths& p, const std::string& key, const Json& value);
  Status writeConversationLocked(const Paths& p, const Json& conv);
  Result<PageData> loadLocked(const Paths& p);
  // The secrets file's entries, keys resolved; the keyring asked only when
  // an entry refers to it.
  std::map<std::string, std::string> readSecretsLocked(const Paths& p);
  Status writeSecretsLocked(const Paths& p, const std::map<std::string, std::string>& secrets);
  std::shared_ptr<account::SecretStore> keyringLocked();

  std::function<std::string()> folder_;
  KeyringSource keyringSource_;
  std::optional<std::shared_ptr<account::SecretStore>> keyring_;
  std::mutex mu_;
};

}  // namespace quorrin::app
