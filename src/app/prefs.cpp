/*
 * Loads, saves and updates prefs.json under one process-wide mutex. load_locked sorts each read
 * into ok, unavailable, missing or corrupt. save_locked creates the folder and writes the whole
 * file with mode 0600. The public calls hold the lock around these helpers, and UpdatePrefs holds
 * one lock over its load, its change and its save. No other writer in this process can run between
 * the load and the save.
 */
#include "app/prefs.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "tools/policy.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace quorrin::app {

namespace {

// Serialises every load-change-save of prefs.json in this process.
std::mutex& prefs_mutex() {
  static std::mutex mu;
  return mu;
}

// Missing and corrupt differ only for UpdatePrefs, which keeps a copy of a corrupt file but not of
// a missing one.
enum class LoadState { ok, unavailable, missing, corrupt };

std::pair<Prefs, LoadState> load_locked(const std::string& path) {
  if (path.empty()) return {Prefs{}, LoadState::unavailable};
  auto text = read_file(path);
  // A file that exists but cannot be read counts as corrupt. When the existence check itself
  // fails, the file is taken as missing.
  if (!text) {
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    return {Prefs{}, exists ? LoadState::corrupt : LoadState::missing};
  }
  auto p = PrefsFromJson(*text);
  if (!p) return {Prefs{}, LoadState::corrupt};
  return {std::move(*p), LoadState::ok};
}

Status save_locked(const std::string& path, const Prefs& p) {
  if (path.empty()) return fail("无法确定配置目录");
  // The folder is created with mode 0700 before the write. A failure here returns before any file
  // is touched.
  TRY(make_dirs(paths::dir(path), 0700));
  AtomicWriteOptions opts;
  opts.force_mode = 0600;
  return write_file_atomic(path, dump_json(PrefsToJson(p), 2), opts);
}

}  // namespace

Json PrefsToJson(const Prefs& p) { return Json(p); }

Result<Prefs> PrefsFromJson(std::string_view text) {
  TRY_ASSIGN(Json j, parse_json(text));
  if (!j.is_object()) return fail("prefs: the file must hold a JSON object");
  Prefs p;
  TRY(ReadRecordOf("prefs", j, p));
  return p;
}

std::string PrefsPath() {
  std::string dir = paths::config_dir();
  // A relative configuration folder counts as unknown, so nothing is ever written relative to the
  // current directory.
  if (dir.empty() || !paths::is_abs(dir)) return {};
  return paths::join(dir, "prefs.json");
}

std::pair<Prefs, bool> LoadPrefs() {
  std::string path = PrefsPath();
  std::lock_guard lock(prefs_mutex());
  auto [p, state] = load_locked(path);
  return {std::move(p), state == LoadState::ok};
}

Status SavePrefs(const Prefs& p) {
  std::string path = PrefsPath();
  std::lock_guard lock(prefs_mutex());
  return save_locked(path, p);
}

Status UpdatePrefs(const std::function<bool(Prefs& p, bool loaded)>& change) {
  std::string path = PrefsPath();
  std::lock_guard lock(prefs_mutex());
  auto [p, state] = load_locked(path);
  // Returning false from the change ends with success and leaves the file untouched.
  if (!change(p, state == LoadState::ok)) return {};
  if (state == LoadState::corrupt) {
    // A hand edit gone wrong is kept aside rather than silently replaced.
    std::error_code ec;
    // The copy's error is ignored, so the save still goes ahead when the copy could not be made. A
    // second corrupt file overwrites the first copy.
    std::filesystem::copy_file(path, path + ".corrupt", std::filesystem::copy_options::overwrite_existing, ec);
  }
  return save_locked(path, p);
}

std::vector<std::string> SandboxCacheDirs(const Prefs& p) {
  // A list that is set but empty stays empty. Only an unset list falls back to the defaults.
  return p.sandboxCacheDirs ? *p.sandboxCacheDirs : tools::DefaultCacheDirs();
}

Result<std::string> ResolveWorkspace(const std::string& path) {
  if (path.empty()) return std::string();
  TRY_ASSIGN(std::string abs, paths::abs(path));
  std::error_code ec;
  auto st = std::filesystem::status(abs, ec);
  if (ec) return fail(fmt::format("stat {}: {}", abs, ec.message()));
  if (!std::filesystem::exists(st)) return fail(fmt::format("stat {}: No such file or directory", abs));
  if (!std::filesystem::is_directory(st)) return fail(fmt::format("workspace {}: invalid argument", abs));
  return abs;
}

}  // namespace quorrin::app
