/*
 * Reads, writes and deletes account.json, moving its two tokens in and out of a secret store.
 * Loading reads the file and resolves each "keyring:" reference through a keyring fetched lazily
 * from a source function. Saving stores each token under the old reference's id or a fresh random
 * one, writes the file atomically, and only then deletes items the new file no longer names.
 * Clearing deletes referenced items before removing the file. All three hold one process-wide
 * mutex throughout, and the public overloads differ only in whether the keyring is
 * SystemSecretStore() or the caller's pointer.
 */
#include "account/session.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "util/errno_text.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace quorrin::account {

namespace {

// A function-local static, built on first use and shared by load, clear and save.
std::mutex& sessionMutex() {
  static std::mutex mu;
  return mu;
}

// The file as written: its tokens may be references.
std::optional<AccountSession> readFile(const std::string& path) {
  // An empty path means the configuration folder is unknown, which reads as no stored session.
  if (path.empty()) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto j = parse_json(*text);
  if (!j || !j->is_object()) return std::nullopt;
  AccountSession s;
  // Any decode failure rejects the whole file, so a partly filled session is never returned.
  Status st = ReadRecord(*j, s);
  if (!st) return std::nullopt;
  return s;
}

bool isRef(const std::string& v) { return v.starts_with(kKeyringRef); }
// Strips the prefix: "keyring:ab12" gives the item id "ab12".
std::string refID(const std::string& v) { return v.substr(std::char_traits<char>::length(kKeyringRef)); }

std::string newID() {
  std::random_device rd;
  std::string id;
  // Four draws from random_device, each zero-padded to at least eight lowercase hex digits, joined
  // into one id.
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", rd());
  return id;
}

using KeyringSource = std::function<std::shared_ptr<SecretStore>()>;

// The keyring's value for a reference, or "" when it cannot be had. The
// keyring is asked for only when a reference needs it.
std::string resolve(const std::string& v, const KeyringSource& source, std::optional<std::shared_ptr<SecretStore>>& keyring) {
  // Plain values pass through, so a file written without a keyring still loads.
  if (!isRef(v)) return v;
  // The optional separates "not asked yet" from "asked and got nullptr", so the source runs at
  // most once per load even when both tokens are references.
  if (!keyring) keyring = source();
  if (!*keyring) return {};
  auto got = (*keyring)->Lookup(refID(v));
  // A failed lookup and a missing item both give "", making the token empty rather than the load
  // failing.
  if (!got || !*got) return {};
  return **got;
}

std::optional<AccountSession> load(const KeyringSource& source) {
  std::lock_guard lock(sessionMutex());
  auto s = readFile(AccountSessionPath());
  if (!s) return std::nullopt;
  std::optional<std::shared_ptr<SecretStore>> keyring;
  s->accessToken = resolve(s->accessToken, source, keyring);
  s->refreshToken = resolve(s->refreshToken, source, keyring);
  // Only an empty access token drops the session; an empty refresh token is kept.
  if (s->accessToken.empty()) return std::nullopt;
  return s;
}

Status clear(const KeyringSource& source) {
  std::lock_guard lock(sessionMutex());
  std::string path = AccountSessionPath();
  if (path.empty()) return {};
  // The file is read before it is removed to learn which ids to delete, and the keyring is
  // requested only if a token is a reference.
  if (auto before = readFile(path); before && (isRef(before->accessToken) || isRef(before->refreshToken))) {
    if (auto keyring = source()) {
      for (const auto* v : {&before->accessToken, &before->refreshToken}) {
        // Failures are ignored so the file is still removed.
        if (isRef(*v)) (void)keyring->Clear(refID(*v));
      }
    }
  }
  // ENOENT is tolerated, so clearing twice succeeds.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("remove {}: {}", path, errno_text(errno)));
  }
  return {};
}

// Stores `value` under the id of `previous` (when that was a reference) or
// a new one; the text to write in the file. An empty value is written as
// it is; a value the keyring refuses is written plain.
std::string keep(const std::string& value, const std::string& previous, const char* label,
                 const std::shared_ptr<SecretStore>& keyring) {
  if (value.empty() || !keyring) return value;
  // Reusing the old id overwrites the existing item: previous "keyring:ab" stores under "ab".
  std::string id = isRef(previous) ? refID(previous) : newID();
  if (!keyring->Store(id, label, value)) return value;
  return kKeyringRef + id;
}

void forget(const std::string& written, const std::string& previous, const std::shared_ptr<SecretStore>& keyring) {
  // When keep reused the id, written equals previous and the item stays; a token now plain or
  // empty loses its old item.
  if (keyring && isRef(previous) && previous != written) (void)keyring->Clear(refID(previous));
}

}  // namespace

std::string AccountSessionPath() {
  std::string dir = paths::config_dir();
  // A relative folder is rejected too, so callers see it as unknown.
  if (dir.empty() || !paths::is_abs(dir)) return {};
  return paths::join(dir, "account.json");
}

std::optional<AccountSession> LoadAccountSession() { return load(SystemSecretStore); }

std::optional<AccountSession> LoadAccountSession(const std::shared_ptr<SecretStore>& keyring) {
  return load([&] { return keyring; });
}

Status SaveAccountSession(const AccountSession& s) { return SaveAccountSession(s, SystemSecretStore()); }

Status SaveAccountSession(const AccountSession& s, const std::shared_ptr<SecretStore>& keyring) {
  std::lock_guard lock(sessionMutex());
  std::string path = AccountSessionPath();
  if (path.empty()) return fail("无法确定配置目录");
  // The previous file, or an empty session, supplies ids to reuse and items to forget.
  AccountSession before = readFile(path).value_or(AccountSession{});
  AccountSession out = s;
  out.accessToken = keep(s.accessToken, before.accessToken, "quorrin account access token", keyring);
  out.refreshToken = keep(s.refreshToken, before.refreshToken, "quorrin account refresh token", keyring);
  out.model.clear();
  // TRY returns early on failure, skipping forget, so items the old file still names survive.
  TRY(make_dirs(paths::dir(path), 0700));
  AtomicWriteOptions opts;
  opts.force_mode = 0600;
  TRY(write_file_atomic(path, dump_json(Json(out), 2), opts));
  // Items the new file no longer refers to (a token now written plain).
  forget(out.accessToken, before.accessToken, keyring);
  forget(out.refreshToken, before.refreshToken, keyring);
  return {};
}

Status ClearAccountSession() { return clear(SystemSecretStore); }

Status ClearAccountSession(const std::shared_ptr<SecretStore>& keyring) {
  return clear([&] { return keyring; });
}

}  // namespace quorrin::account
