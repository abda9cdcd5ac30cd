/*
 * Persists the page's records under <config>/page: a fixed set of keyed values, one JSON file per
 * conversation, an order file and a secrets file. API keys are taken out of the settings and
 * providers values before writing, kept in secrets.json either as plain text or as "keyring:<id>"
 * references to keyring items, and put back on load. Each public method takes mu_, resolves the
 * paths from the folder callback, then hands off to a *Locked helper that assumes the lock is
 * held. Files go through atomic writes, created 0600, with directories made 0700.
 */
#include "app/page_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include <fmt/format.h>

#include "util/errno_text.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace quorrin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyringRef = "keyring:";
constexpr const char* kSettingsKey = "mirelko.settings.v1";
constexpr const char* kProvidersKey = "mirelko.providers.v1";
constexpr const char* kSettingsSecret = "settings";
constexpr const char* kProviderSecret = "provider:";

// Storage key → file name under page/values.
const std::map<std::string, std::string>& value_files() {
  // Only these keys are stored; saveValueLocked and Import reject any other, and Keys() lists them
  // in this map's sorted order.
  static const std::map<std::string, std::string> m = {
      {kSettingsKey, "settings.json"},
      {"mirelko.active.v1", "active.json"},
      {kProvidersKey, "providers.json"},
      {"mirelko.provider.active.v1", "provider-active.json"},
      {"mirelko.models.v1", "models.json"},
      {"mirelko.modelFavourites.v1", "model-favourites.json"},
  };
  return m;
}

// Megabytes of 1 << 20 bytes: 1572864 bytes gives "1.5 MB".
std::string mib(size_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1 << 20)); }

// Four random_device draws, each zero-padded to at least eight hex digits and concatenated.
std::string random_id() {
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", rd());
  return id;
}

bool is_ref(const std::string& v) { return v.starts_with(kKeyringRef); }
std::string ref_id(const std::string& v) { return v.substr(std::char_traits<char>::length(kKeyringRef)); }

// New files get 0600; mode is passed as force_mode, and only the secrets file passes it.
Status write_json(const std::string& path, const std::string& text, std::optional<unsigned> mode = std::nullopt) {
  AtomicWriteOptions opts;
  opts.new_file_mode = 0600;
  opts.force_mode = mode;
  return write_file_atomic(path, text, opts);
}

// The title a message names a conversation by.
std::string title_of(const Json& conv) {
  if (conv.is_object()) {
    auto t = conv.find("title");
    if (t != conv.end() && t->is_string() && !t->get<std::string>().empty()) return t->get<std::string>();
  }
  // A missing, non-string or empty title falls back to a fixed default title.
  return "新对话";
}

double updated_at(const Json& conv) {
  auto u = conv.find("updatedAt");
  // A missing or non-numeric updatedAt counts as 0, so such conversations sort last.
  return u != conv.end() && u->is_number() ? u->get<double>() : 0;
}

// The secret names a stored value carries, with their keys; `value` gets
// them emptied.
std::map<std::string, std::string> take_secrets(const std::string& key, Json& value) {
  std::map<std::string, std::string> out;
  auto take = [](Json& obj) -> std::string {
    auto k = obj.find("apiKey");
    if (k == obj.end() || !k->is_string()) return {};
    std::string s = k->get<std::string>();
    *k = "";
    return s;
  };
  if (key == kSettingsKey && value.is_object()) {
    out[kSettingsSecret] = take(value);
  } else if (key == kProvidersKey && value.is_array()) {
    for (auto& p : value) {
      if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
      // With two providers of the same id, the later one's key wins.
      out[kProviderSecret + p["id"].get<std::string>()] = take(p);
    }
  }
  return out;
}

// Whether a secret name belongs to the value under `key`.
bool secret_of(const std::string& key, const std::string& name) {
  if (key == kSettingsKey) return name == kSettingsSecret;
  if (key == kProvidersKey) return name.starts_with(kProviderSecret);
  return false;
}

void put_secrets(const std::string& key, Json& value, const std::map<std::string, std::string>& secrets) {
  auto get = [&](const std::string& name) {
    auto it = secrets.find(name);
    return it == secrets.end() ? std::string() : it->second;
  };
  if (key == kSettingsKey && value.is_object()) {
    // An absent or empty secret leaves the stored (emptied) apiKey in place.
    if (auto s = get(kSettingsSecret); !s.empty()) value["apiKey"] = s;
  } else if (key == kProvidersKey && value.is_array()) {
    for (auto& p : value) {
      if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
      if (auto s = get(kProviderSecret + p["id"].get<std::string>()); !s.empty()) p["apiKey"] = s;
    }
  }
}

// One error naming every failure, or none.
Status joined_failures(const std::vector<std::string>& failures) {
  // Failures are joined with a full-width semicolon: "a" and "b" give "a；b".
  if (failures.empty()) return {};
  std::string text = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) text += "；" + failures[i];
  return fail(text);
}

}  // namespace

struct PageStore::Paths {
  std::string root, values, conversations, order, secrets;
  std::string value(const std::string& key) const { return paths::join(values, value_files().at(key)); }
  // The id must have passed ValidConversationId, so it names a plain file inside the conversations
  // folder.
  std::string conversation(const std::string& id) const { return paths::join(conversations, id + ".json"); }
};

PageStore::PageStore(std::function<std::string()> folder, KeyringSource keyring)
    : folder_(std::move(folder)), keyringSource_(std::move(keyring)) {}

const std::vector<std::string>& PageStore::Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& [key, _] : value_files()) k.push_back(key);
    return k;
  }();
  return keys;
}

// Ids are 1 to 128 characters, start with an ASCII letter or digit and otherwise allow only those
// plus '-' and '_', so "../x" or "a/b" is rejected.
bool PageStore::ValidConversationId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!ok(id[0])) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return ok(c) || c == '-' || c == '_'; });
}

Result<PageStore::Paths> PageStore::paths() const {
  // The folder is asked for on each call; an empty or relative answer fails instead of writing
  // somewhere relative.
  std::string dir = folder_ ? folder_() : "";
  if (dir.empty() || !paths::is_abs(dir)) return fail("无法确定配置目录");
  Paths p;
  p.root = paths::join(dir, "page");
  p.values = paths::join(p.root, "values");
  p.conversations = paths::join(p.root, "conversations");
  p.order = paths::join(p.root, "order.json");
  p.secrets = paths::join(p.root, "secrets.json");
  return p;
}

std::shared_ptr<account::SecretStore> PageStore::keyringLocked() {
  // keyring_ caches the source's answer, null included, so the source is called at most once.
  if (!keyring_) keyring_ = keyringSource_ ? keyringSource_() : nullptr;
  return *keyring_;
}

std::map<std::string, std::string> PageStore::readSecretsLocked(const Paths& p) {
  std::map<std::string, std::string> out;
  auto text = read_file(p.secrets);
  if (!text) return out;
  auto j = parse_json(*text);
  // A missing or malformed secrets file reads as no secrets at all.
  if (!j || !j->is_object()) return out;
  for (const auto& [name, v] : j->items()) {
    if (!v.is_string()) continue;
    std::string s = v.get<std::string>();
    if (is_ref(s)) {
      // A reference the keyring cannot resolve reads as no key: the user
      // types it again rather than the page failing to start.
      auto keyring = keyringLocked();
      auto got = keyring ? keyring->Lookup(ref_id(s)) : Result<std::optional<std::string>>(std::nullopt);
      s = got && *got ? **got : "";
    }
    // Empty values are dropped, so an unresolved reference disappears from the result.
    if (!s.empty()) out[name] = s;
  }
  return out;
}

Status PageStore::writeSecretsLocked(const Paths& p, const std::map<std::string, std::string>& secrets) {
  // The file as written (references kept), to reuse their keyring items.
  std::map<std::string, std::string> before;
  if (auto text = read_file(p.secrets)) {
    if (auto j = parse_json(*text); j && j->is_object())
      for (const auto& [name, v] : j->items())
        if (v.is_string()) before[name] = v.get<std::string>();
  }
  // The keyring is only fetched when there is something to store; without one, or when Store
  // fails, the plain value is written to the file.
  auto keyring = secrets.empty() ? nullptr : keyringLocked();
  Json out = Json::object();
  std::set<std::string> kept_refs;
  for (const auto& [name, value] : secrets) {
    if (value.empty()) continue;
    auto prev = before.find(name);
    std::string written = value;
    if (keyring) {
      // A name that already had a reference keeps its item id, so the same keyring item is
      // overwritten instead of a new one being made.
      std::string id = prev != before.end() && is_ref(prev->second) ? ref_id(prev->second) : random_id();
      if (keyring->Store(id, "quorrin model service key", value)) written = kKeyringRef + id;
    }
    if (is_ref(written)) kept_refs.insert(ref_id(written));
    out[name] = written;
  }
  TRY(make_dirs(p.root, 0700));
  // The file is written before old items are cleared, so a failed write leaves the file pointing
  // at items that still exist.
  TRY(write_json(p.secrets, dump_json(out, 2), 0600));
  // Items the file no longer refers to.
  for (const auto& [name, v] : before) {
    // Only items no longer referenced are cleared, and Clear's result is ignored.
    if (!is_ref(v) || kept_refs.count(ref_id(v))) continue;
    if (auto k = keyringLocked()) (void)k->Clear(ref_id(v));
  }
  return {};
}

Status PageStore::saveValueLocked(const Paths& p, const std::string& key, const Json& value) {
  if (!value_files().count(key)) return fail(fmt::format("未知的存储项 {}", key));
  Json stored = value;
  auto secrets = take_secrets(key, stored);
  std::string text = dump_json(stored, 2);
  // The size is checked on the text without keys and before any secret is touched, so an oversized
  // value leaves both files unchanged.
  if (text.size() > kMaxPageValueBytes) {
    return fail(fmt::format("{} 有 {}，超过了 {} 的上限，没有保存", key, mib(text.size()), mib(kMaxPageValueBytes)));
  }
  if (key == kSettingsKey || key == kProvidersKey) {
    // Keys of this value replace its old ones; the others' stay.
    auto all = readSecretsLocked(p);
    std::map<std::string, std::string> next;
    for (const auto& [name, v] : all)
      if (!secret_of(key, name)) next[name] = v;
    for (const auto& [name, v] : secrets)
      if (!v.empty()) next[name] = v;
    // The secrets file is rewritten only when the merged set differs, and always before the value
    // file.
    if (next != all) TRY(writeSecretsLocked(p, next));
  }
  TRY(make_dirs(p.values, 0700));
  return write_json(p.value(key), text + "\n");
}

Status PageStore::writeConversationLocked(const Paths& p, const Json& conv) {
  if (!conv.is_object() || !conv.contains("id") || !conv["id"].is_string())
    return fail("对话缺少 id，没有保存");
  std::string id = conv["id"].get<std::string>();
  if (!ValidConversationId(id)) return fail(fmt::format("对话 id {} 不合规，没有保存", Json(id).dump()));
  if (!conv.contains("messages") || !conv["messages"].is_array())
    return fail(fmt::format("对话「{}」缺少消息列表，没有保存", title_of(conv)));
  // The compact dump is both what the limit measures and what is written.
  std::string text = dump_json(conv);
  if (text.size() > kMaxConversationBytes) {
    return fail(fmt::format("对话「{}」有 {}，超过了单个对话 {} 的上限，没有保存；删掉其中的大附件后会再次保存",
                            title_of(conv), mib(text.size()), mib(kMaxConversationBytes)));
  }
  TRY(make_dirs(p.conversations, 0700));
  return write_json(p.conversation(id), text + "\n");
}

Result<PageData> PageStore::loadLocked(const Paths& p) {
  PageData out;
  std::map<std::string, std::string> secrets;
  bool secrets_read = false;
  for (const auto& [key, file] : value_files()) {
    std::string path = p.value(key);
    auto text = read_file(path);
    if (!text) {
      // A missing file is not a problem; an unreadable existing one is reported and skipped.
      if (fs::exists(path)) out.problems.push_back(text.error().text());
      continue;
    }
    auto j = parse_json(*text);
    if (!j) {
      out.problems.push_back(fmt::format("{}: {}", path, j.error().text()));
      continue;
    }
    if (key == kSettingsKey || key == kProvidersKey) {
      // Secrets are read at most once, and only if settings or providers were found.
      if (!secrets_read) secrets = readSecretsLocked(p), secrets_read = true;
      put_secrets(key, *j, secrets);
    }
    out.values[key] = std::move(*j);
  }

  // Conversations: the stored order first, then any other file (written by
  // another process, or before the order was) newest first.
  std::map<std::string, Json> convs;
  std::error_code ec;
  // The error_code form ends the loop quietly when the folder is missing, giving no conversations
  // rather than throwing.
  for (fs::directory_iterator it(p.conversations, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    std::string id = name.substr(0, name.size() - 5);
    if (!ValidConversationId(id)) continue;
    auto text = read_file(it->path().string());
    if (!text) {
      out.problems.push_back(text.error().text());
      continue;
    }
    auto j = parse_json(*text);
    if (!j || !j->is_object() || !j->contains("messages")) {
      out.problems.push_back(fmt::format("{}: {}", it->path().string(), j ? "不是对话记录" : j.error().text()));
      continue;
    }
    (*j)["id"] = id;
    convs.emplace(id, std::move(*j));
  }
  if (auto text = read_file(p.order)) {
    if (auto j = parse_json(*text); j && j->is_array()) {
      for (const auto& id : *j) {
        if (!id.is_string()) continue;
        auto it = convs.find(id.get<std::string>());
        // Ordered ids without a file are skipped; an id listed twice is taken once because its
        // entry is erased.
        if (it == convs.end()) continue;
        out.conversations.push_back(std::move(it->second));
        convs.erase(it);
      }
    }
  }
  std::vector<Json> rest;
  for (auto& [_, c] : convs) rest.push_back(std::move(c));
  // Newest updatedAt first; stable_sort keeps ties in the map's id order.
  std::stable_sort(rest.begin(), rest.end(), [](const Json& a, const Json& b) { return updated_at(a) > updated_at(b); });
  for (auto& c : rest) out.conversations.push_back(std::move(c));
  return out;
}

Result<PageData> PageStore::Load() {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto p, paths());
  return loadLocked(p);
}

Status PageStore::SaveValue(const std::string& key, const Json& value) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto p, paths());
  return saveValueLocked(p, key, value);
}

Status PageStore::SaveConversations(const std::vector<std::string>& order, const std::vector<Json>& changed) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto p, paths());
  std::vector<std::string> failures;
  for (const auto& c : changed)
    if (Status st = writeConversationLocked(p, c); !st) failures.push_back(st.error().text());
  Json ids = Json::array();
  for (const auto& id : order)
    if (ValidConversationId(id)) ids.push_back(id);
  if (Status st = make_dirs(p.root, 0700); !st) failures.push_back(st.error().text());
  else if (Status w = write_json(p.order, dump_json(ids, 2) + "\n"); !w) failures.push_back(w.error().text());
  return joined_failures(failures);
}

Status PageStore::DeleteConversations(const std::vector<std::string>& ids) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto p, paths());
  for (const auto& id : ids) {
    if (!ValidConversationId(id)) return fail(fmt::format("对话 id {} 不合规", Json(id).dump()));
    std::string path = p.conversation(id);
    // A file that is already gone counts as deleted; the first invalid id or other error stops the
    // loop, keeping earlier deletions.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("remove {}: {}", path, errno_text(errno)));
  }
  return {};
}

Status PageStore::Import(const std::map<std::string, Json>& values, const std::vector<Json>& conversations) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto p, paths());
  for (const auto& [key, _] : values)
    if (!value_files().count(key)) return fail(fmt::format("未知的存储项 {}", key));
  TRY_ASSIGN(auto current, loadLocked(p));
  std::vector<std::string> failures;
  for (const auto& [key, value] : values) {
    // Import never overwrites a value that already exists, and null values are skipped.
    if (current.values.count(key) || value.is_null()) continue;
    if (Status st = saveValueLocked(p, key, value); !st) failures.push_back(st.error().text());
  }
  std::map<std::string, double> stored;
  for (const auto& c : current.conversations) stored[c.value("id", "")] = updated_at(c);
  for (const auto& c : conversations) {
    if (!c.is_object() || !c.contains("id") || !c["id"].is_string()) continue;
    auto it = stored.find(c["id"].get<std::string>());
    // A conversation is written only if it is new or strictly newer by updatedAt; equal timestamps
    // keep the stored copy.
    if (it != stored.end() && it->second >= updated_at(c)) continue;
    if (Status st = writeConversationLocked(p, c); !st) failures.push_back(st.error().text());
  }
  return joined_failures(failures);
}

}  // namespace quorrin::app
