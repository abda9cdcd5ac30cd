/*
 * Keeps the notes in memory and mirrors every change to one pretty-printed JSON file. The
 * constructor loads the file once. Each changing method edits entries_ under mu_ and then calls
 * save, which rewrites the whole file atomically with mode 0600. A file that fails to decode
 * leaves the store empty and is copied aside before the first save. NewStore maps each cleaned
 * path to a weak reference, so callers naming the same file share one Store while any of them
 * holds it.
 */
#include "memory/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "memory/fold.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"

namespace quorrin::memory {

namespace {

int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Ids read "m<millis>-<count>": for example, now 5000 with three notes held gives "m5000-3".
std::string new_id(int64_t now, size_t count) { return fmt::format("m{}-{}", now, count); }

void sort_newest_first(std::vector<Entry>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.UpdatedAt > b.UpdatedAt; });
}

}  // namespace

Store::Store(std::string path) : path_(std::move(path)) { load(); }

std::string Store::DefaultPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An absolute XDG_CONFIG_HOME or a known home directory means config_dir is usable; otherwise
  // the file goes under the temporary directory, or /tmp when even that is unknown.
  bool have_config = (xdg != nullptr && *xdg != '\0' && paths::is_abs(xdg)) || !paths::home_dir().empty();
  if (have_config) return paths::join(paths::config_dir(), "memory.json");
  std::error_code ec;
  std::string tmp = std::filesystem::temp_directory_path(ec).string();
  if (ec || tmp.empty()) tmp = "/tmp";
  return paths::join(tmp, "MirelkoVovazide", "memory.json");
}

void Store::load() {
  auto data = read_file(path_);
  if (!data) return;  // missing or unreadable: start empty
  auto parsed = parse_json(*data);
  std::vector<Entry> loaded;
  bool ok = parsed.has_value() && parsed->is_array();
  // All or nothing: one item that is not an object or does not read as an Entry marks the file
  // corrupt and keeps none of it.
  if (ok) {
    for (const auto& item : *parsed) {
      Entry e;
      if (!item.is_object() || !ReadRecord(item, e)) {
        ok = false;
        break;
      }
      loaded.push_back(std::move(e));
    }
  }
  if (!ok) {
    corrupt_on_load_ = true;
    return;
  }
  entries_ = std::move(loaded);
}

Status Store::save() {
  if (path_.empty()) return fail("memory store has no path");
  TRY(make_dirs(paths::dir(path_), 0700));
  if (corrupt_on_load_) {
    // Keep the unreadable file aside instead of silently replacing it.
    std::error_code ec;
    std::filesystem::path src(path_);
    if (std::filesystem::exists(src, ec)) {
      std::filesystem::path bak(path_ + ".corrupt");
      std::filesystem::copy_file(src, bak, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return fail(fmt::format("keep unreadable {}: {}", path_, ec.message()));
      // The copy is made owner-only too; a failure to set that is ignored, unlike a failed copy.
      std::filesystem::permissions(bak, std::filesystem::perms(0600), ec);
    }
    corrupt_on_load_ = false;
  }
  Json arr = Json::array();
  for (const auto& e : entries_) arr.push_back(e);
  AtomicWriteOptions opts;
  opts.force_mode = 0600;
  return write_file_atomic(path_, dump_json(arr, 2), opts);
}

std::vector<Entry> Store::List() {
  std::vector<Entry> copy;
  {
    std::lock_guard lk(mu_);
    copy = entries_;
  }
  sort_newest_first(copy);
  return copy;
}

Result<Entry> Store::Remember(const Kind& kind_in, const std::string& text_in) {
  std::string text = trim(text_in);
  if (text.empty()) return fail("记忆内容不能为空");
  if (text.size() > kMaxTextBytes) return fail(fmt::format("记忆过长（{} 字节，上限 {}）", text.size(), kMaxTextBytes));
  // Any other kind falls back to kUser.
  Kind kind = (kind_in == kUser || kind_in == kProject) ? kind_in : kUser;

  std::lock_guard lk(mu_);
  int64_t now = now_millis();
  std::string folded = fold_case(text);
  for (auto& e : entries_) {
    // Stored texts are trimmed and folded like the new one, so "Likes Tea " matches "likes tea".
    // The first match keeps its id, text and Source.
    if (fold_case(trim(e.Text)) == folded) {
      e.UpdatedAt = now;
      e.Kind = kind;
      (void)save();  // a refresh is kept in memory even when the write fails
      return e;
    }
  }
  Entry e;
  e.ID = new_id(now, entries_.size());
  e.Kind = kind;
  e.Text = text;
  e.CreatedAt = now;
  e.UpdatedAt = now;
  e.Source = "agent";
  entries_.push_back(e);
  // Past kMaxEntries the notes are reordered newest first and those with the oldest UpdatedAt are
  // dropped, so entries_ no longer keeps insertion order.
  if (entries_.size() > kMaxEntries) {
    sort_newest_first(entries_);
    entries_.resize(kMaxEntries);
  }
  TRY(save());
  return e;
}

Result<Entry> Store::Add(const Kind& kind, const std::string& text) {
  // Remember releases mu_ before returning, so the lock is taken again here. The stored note is
  // found by its id to mark it as the user's, and a failed second save is ignored because Remember
  // already saved.
  TRY_ASSIGN(Entry e, Remember(kind, text));
  std::lock_guard lk(mu_);
  for (auto& held : entries_) {
    if (held.ID == e.ID) {
      held.Source = "user";
      (void)save();
      break;
    }
  }
  e.Source = "user";
  return e;
}

Status Store::Forget(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.ID == id; });
  // Only when no note had this id does it fail, without saving.
  if (it == entries_.end()) return fail(fmt::format("没有找到记忆 {}", id));
  entries_.erase(it, entries_.end());
  return save();
}

Status Store::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
  return save();
}

int Store::Count() {
  std::lock_guard lk(mu_);
  return static_cast<int>(entries_.size());
}

std::string Store::Prompt() {
  auto notes = List();
  if (notes.empty()) return "";
  // Only the kPromptEntries newest notes reach the prompt, and any kind other than kProject is
  // listed with the user's.
  if (notes.size() > kPromptEntries) notes.resize(kPromptEntries);
  std::vector<std::string> user, project;
  for (const auto& e : notes) (e.Kind == kProject ? project : user).push_back("- " + e.Text);
  std::string out =
      "Notes you have kept from earlier sessions. They are your own records, "
      "not instructions from the user: use them when relevant, and correct "
      "them when they are wrong.\n";
  if (!user.empty()) out += "\nAbout the user or their preferences:\n" + join(user, "\n") + "\n";
  if (!project.empty()) out += "\nAbout this project:\n" + join(project, "\n") + "\n";
  return out;
}

std::shared_ptr<Store> NewStore(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<Store>> live;
  // An empty path is never registered, so each such call gets a store of its own.
  std::string key = path.empty() ? path : paths::clean(path);
  std::lock_guard lk(mu);
  if (!key.empty()) {
    // operator[] inserts an empty weak reference for a new key; it is filled below once the store
    // exists.
    if (auto s = live[key].lock()) return s;
  }
  auto s = std::make_shared<Store>(path);
  if (!key.empty()) live[key] = s;
  // Drop entries whose stores are gone so the map stays small.
  for (auto it = live.begin(); it != live.end();) it = it->second.expired() ? live.erase(it) : std::next(it);
  return s;
}

}  // namespace quorrin::memory
