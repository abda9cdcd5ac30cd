// prefs.json: the preferences record of the desktop application.
//
// Every writer loads the whole record, changes its own fields and saves the
// whole record. All of that happens under one process-wide mutex
// (UpdatePrefs), so two writers running at the same moment cannot lose each
// other's fields. Keys this version does not know are kept and written
// back, so a newer or hand-edited file loses nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/persona.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace quorrin::app {

struct MCPServerPref {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool disabled = false;

  bool operator==(const MCPServerPref&) const = default;
};
QUORRIN_RECORD(MCPServerPref, name, command, QUORRIN_OMIT_EMPTY(args), QUORRIN_OMIT_EMPTY(env),
               QUORRIN_OMIT_EMPTY(disabled))

// Whether a preset's read-only tools run without asking, as the user set it.
struct ReadOnlyOption {
  std::string preset;
  bool on = false;

  bool operator==(const ReadOnlyOption&) const = default;
};
QUORRIN_RECORD(ReadOnlyOption, preset, on)

// The allowances the user gave for the rest of one conversation ("本次对话
// 都允许 …").
struct ConversationAllowances {
  std::string conversation;
  std::vector<std::string> rules;

  bool operator==(const ConversationAllowances&) const = default;
};
QUORRIN_RECORD(ConversationAllowances, conversation, rules)

// Every conversation's allowances, kept across a restart while the preset
// they were given under is still the one in force.
struct StoredSessionRules {
  std::string preset;
  std::vector<ConversationAllowances> conversations;

  bool operator==(const StoredSessionRules&) const = default;
};
QUORRIN_RECORD(StoredSessionRules, preset, conversations)

struct Prefs {
  std::string workspace;
  std::string defaultPreset;
  std::string nodeId;
  std::vector<MCPServerPref> mcpServers;
  std::vector<Persona> personas;
  std::string activePersona;
  bool collabMode = false;
  // Folders a sandboxed command may write to besides the workspace (the
  // caches of build tools and package managers; "~/" for the home folder);
  // unset means the default list.
  std::optional<std::vector<std::string>> sandboxCacheDirs;
  // The presets whose read-only option the user set (any other has its
  // preset's default).
  std::vector<ReadOnlyOption> readOnlyWithoutAsking;
  std::optional<StoredSessionRules> sessionRules;
  UnlistedKeys extra;  // keys of other versions, kept as they were
};
QUORRIN_RECORD(Prefs, workspace, defaultPreset, nodeId, QUORRIN_OMIT_EMPTY(mcpServers), QUORRIN_OMIT_EMPTY(personas),
               QUORRIN_OMIT_EMPTY(activePersona), QUORRIN_OMIT_EMPTY(collabMode), sandboxCacheDirs,
               QUORRIN_OMIT_EMPTY(readOnlyWithoutAsking), sessionRules, extra)

Json PrefsToJson(const Prefs& p);
// Fails when the text is not a JSON object or a known key has the wrong type.
Result<Prefs> PrefsFromJson(std::string_view text);

// <configuration folder>/prefs.json; empty when the folder is unknown.
std::string PrefsPath();

// The record and true; a zero record and false when the configuration
// folder is unknown, the file is missing or unreadable, or does not parse.
std::pair<Prefs, bool> LoadPrefs();
// Saves the whole record (folder 0700, file 0600), under the prefs mutex.
Status SavePrefs(const Prefs& p);

// One load-change-save under the prefs mutex. `change` receives the loaded
// record (a zero record when the load failed) and whether it loaded; it
// returns false to leave the file alone. The result is the save's error.
// A file that exists but does not parse is kept aside as prefs.json.corrupt
// before it is replaced.
Status UpdatePrefs(const std::function<bool(Prefs& p, bool loaded)>& change);

// The cache folders of a prefs record: its own list, else the default
// ($XDG_CACHE_HOME or ~/.cache, and ~/.npm).
std::vector<std::string> SandboxCacheDirs(const Prefs& p);

// "" for an empty path; the absolute path of an existing directory; the
// stat error; or "workspace <abs>: invalid argument" for a non-directory.
Result<std::string> ResolveWorkspace(const std::string& path);

}  // namespace quorrin::app
