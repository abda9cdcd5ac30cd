#include "app/prefs.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/json_fields.hpp"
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

const char* const kKnownKeys[] = {"workspace", "defaultPreset", "nodeId",       "mcpServers",
                                  "personas",  "activePersona", "collabMode",   "sandboxCacheDirs"};

bool known_key(const std::string& k) {
  for (const char* n : kKnownKeys)
    if (k == n) return true;
  return false;
}

Status get_string(const Json& j, const char* key, std::string& out) { return read_string_field(j, key, out, "prefs"); }

Result<MCPServerPref> server_from_json(const Json& j) {
  if (!j.is_object()) return fail("prefs: an MCP server row must be an object");
  MCPServerPref s;
  TRY(get_string(j, "name", s.name));
  TRY(get_string(j, "command", s.command));
  if (auto it = j.find("args"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("prefs: MCP server \"args\" must be a list of strings");
    for (const auto& a : *it) {
      if (!a.is_string()) return fail("prefs: MCP server \"args\" must be a list of strings");
      s.args.push_back(a.get<std::string>());
    }
  }
  if (auto it = j.find("env"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("prefs: MCP server \"env\" must be an object of strings");
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (!e.value().is_string()) return fail("prefs: MCP server \"env\" must be an object of strings");
      s.env[e.key()] = e.value().get<std::string>();
    }
  }
  if (auto it = j.find("disabled"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("prefs: MCP server \"disabled\" must be a boolean");
    s.disabled = it->get<bool>();
  }
  return s;
}

Json server_to_json(const MCPServerPref& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["command"] = s.command;
  if (!s.args.empty()) j["args"] = s.args;
  if (!s.env.empty()) {
    Json env = Json::object();
    for (const auto& [k, v] : s.env) env[k] = v;
    j["env"] = std::move(env);
  }
  if (s.disabled) j["disabled"] = true;
  return j;
}

enum class LoadState { ok, unavailable, missing, corrupt };

std::pair<Prefs, LoadState> load_locked(const std::string& path) {
  if (path.empty()) return {Prefs{}, LoadState::unavailable};
  auto text = read_file(path);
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
  TRY(make_dirs(paths::dir(path), 0700));
  AtomicWriteOptions opts;
  opts.force_mode = 0600;
  return write_file_atomic(path, dump_json(PrefsToJson(p), 2), opts);
}

}  // namespace

Json PrefsToJson(const Prefs& p) {
  Json j = Json::object();
  j["workspace"] = p.workspace;
  j["defaultPreset"] = p.defaultPreset;
  j["nodeId"] = p.nodeId;
  if (!p.mcpServers.empty()) {
    Json rows = Json::array();
    for (const auto& s : p.mcpServers) rows.push_back(server_to_json(s));
    j["mcpServers"] = std::move(rows);
  }
  if (!p.personas.empty()) {
    Json rows = Json::array();
    for (const auto& s : p.personas) rows.push_back(PersonaToJson(s));
    j["personas"] = std::move(rows);
  }
  if (!p.activePersona.empty()) j["activePersona"] = p.activePersona;
  if (p.collabMode) j["collabMode"] = true;
  if (p.sandboxCacheDirs) j["sandboxCacheDirs"] = *p.sandboxCacheDirs;
  if (p.extra.is_object()) {
    for (auto it = p.extra.begin(); it != p.extra.end(); ++it)
      if (!known_key(it.key())) j[it.key()] = it.value();
  }
  return j;
}

Result<Prefs> PrefsFromJson(std::string_view text) {
  TRY_ASSIGN(Json j, parse_json(text));
  if (!j.is_object()) return fail("prefs: the file must hold a JSON object");
  Prefs p;
  TRY(get_string(j, "workspace", p.workspace));
  TRY(get_string(j, "defaultPreset", p.defaultPreset));
  TRY(get_string(j, "nodeId", p.nodeId));
  TRY(get_string(j, "activePersona", p.activePersona));
  if (auto it = j.find("collabMode"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("prefs: \"collabMode\" must be a boolean");
    p.collabMode = it->get<bool>();
  }
  if (auto it = j.find("sandboxCacheDirs"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("prefs: \"sandboxCacheDirs\" must be a list of strings");
    std::vector<std::string> dirs;
    for (const auto& d : *it) {
      if (!d.is_string()) return fail("prefs: \"sandboxCacheDirs\" must be a list of strings");
      dirs.push_back(d.get<std::string>());
    }
    p.sandboxCacheDirs = std::move(dirs);
  }
  if (auto it = j.find("mcpServers"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("prefs: \"mcpServers\" must be a list");
    for (const auto& row : *it) {
      TRY_ASSIGN(auto s, server_from_json(row));
      p.mcpServers.push_back(std::move(s));
    }
  }
  if (auto it = j.find("personas"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("prefs: \"personas\" must be a list");
    for (const auto& row : *it) {
      TRY_ASSIGN(auto s, PersonaFromJson(row));
      p.personas.push_back(std::move(s));
    }
  }
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!known_key(it.key())) p.extra[it.key()] = it.value();
  return p;
}

std::string PrefsPath() {
  std::string dir = paths::config_dir();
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
  if (!change(p, state == LoadState::ok)) return {};
  if (state == LoadState::corrupt) {
    // A hand edit gone wrong is kept aside rather than silently replaced.
    std::error_code ec;
    std::filesystem::copy_file(path, path + ".corrupt", std::filesystem::copy_options::overwrite_existing, ec);
  }
  return save_locked(path, p);
}

std::vector<std::string> SandboxCacheDirs(const Prefs& p) {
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
