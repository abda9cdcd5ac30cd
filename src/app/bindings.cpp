#include "app/bindings.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/operations.hpp"

namespace quorrin::app {

namespace {

const char* type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "nothing";
    default: return "number";
  }
}

// Reads positional arguments; the first mismatch is kept as the rejection.
class Args {
 public:
  Args(const std::string& op, const Json& args) : op_(op), args_(args) {}

  bool count(size_t n) {
    if (!args_.is_array()) {
      if (args_.is_null() && n == 0) return true;
      err_ = fmt::format("{}: arguments must be a JSON array, got {}", op_, type_name(args_));
      return false;
    }
    if (args_.size() != n) {
      err_ = fmt::format("{}: expected {} argument{}, got {}", op_, n, n == 1 ? "" : "s", args_.size());
      return false;
    }
    return true;
  }

  std::string str(size_t i, const char* what) {
    const Json* v = at(i);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    return bad(i, what, "a string", *v), std::string();
  }

  int64_t integer(size_t i, const char* what) {
    const Json* v = at(i);
    if (!v) return 0;
    // Unsigned first: the JSON library counts unsigned values as integers too.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    } else if (v->is_number_integer()) {
      return v->get<int64_t>();
    }
    if (v->is_number_float()) {
      double d = v->get<double>();
      if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d)))
        return static_cast<int64_t>(d);
    }
    return bad(i, what, "an integer", *v), 0;
  }

  bool boolean(size_t i, const char* what) {
    const Json* v = at(i);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    return bad(i, what, "a boolean", *v), false;
  }

  std::vector<std::string> strings(size_t i, const char* what) {
    std::vector<std::string> out;
    const Json* v = at(i);
    if (!v) return out;
    if (!v->is_array()) return bad(i, what, "a list of strings", *v), out;
    for (const auto& e : *v) {
      if (!e.is_string()) return bad(i, what, "a list of strings", *v), out;
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  // A list of objects whose two members are strings (PromptFile, HistoryTurn).
  template <typename T>
  std::vector<T> pairs(size_t i, const char* what, const char* k1, std::string T::*f1, const char* k2,
                       std::string T::*f2) {
    std::vector<T> out;
    const Json* v = at(i);
    if (!v) return out;
    std::string shape = fmt::format("a list of objects with string members {} and {}", k1, k2);
    if (!v->is_array()) return bad(i, what, shape.c_str(), *v), out;
    for (const auto& e : *v) {
      if (!e.is_object()) return bad(i, what, shape.c_str(), *v), out;
      T t;
      if (!member(e, k1, t.*f1) || !member(e, k2, t.*f2)) return bad(i, what, shape.c_str(), *v), out;
      out.push_back(std::move(t));
    }
    return out;
  }

  Persona persona(size_t i, const char* what) {
    const Json* v = at(i);
    if (!v) return {};
    if (!v->is_object()) return bad(i, what, "a persona object", *v), Persona{};
    auto p = PersonaFromJson(*v);
    if (!p) {
      if (!err_) err_ = fmt::format("{}: argument {} ({}): {}", op_, i + 1, what, p.error().text());
      return {};
    }
    return *p;
  }

  bool failed() const { return err_.has_value(); }
  CallResult reject() const { return CallResult{Json(), err_}; }

 private:
  static bool member(const Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  }

  const Json* at(size_t i) const {
    const Json& v = args_[i];
    return v.is_null() ? nullptr : &v;
  }

  void bad(size_t i, const char* what, const char* expected, const Json& got) {
    if (err_) return;
    err_ = fmt::format("{}: argument {} ({}) must be {}, got {}", op_, i + 1, what, expected, type_name(got));
  }

  const std::string& op_;
  const Json& args_;
  std::optional<std::string> err_;
};

std::vector<PromptFile> files_arg(Args& a, size_t i) {
  return a.pairs<PromptFile>(i, "files", "name", &PromptFile::name, "content", &PromptFile::content);
}
std::vector<HistoryTurn> history_arg(Args& a, size_t i) {
  return a.pairs<HistoryTurn>(i, "history", "role", &HistoryTurn::role, "content", &HistoryTurn::content);
}

// ---- Results ------------------------------------------------------------------

Json to_value(const std::string& s) { return s; }
Json to_value(bool b) { return b; }
Json to_value(const Json& j) { return j; }
Json to_value(const std::vector<std::string>& v) { return v; }
Json to_value(const std::map<std::string, std::string>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}
Json to_value(const std::map<std::string, bool>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}
Json to_value(const PermissionSnapshot& s) { return SnapshotToJson(s); }
Json to_value(const PersonaList& l) { return PersonaListToJson(l); }
Json to_value(const std::vector<MCPServerStatus>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(MCPServerStatusToJson(s));
  return a;
}
Json to_value(const std::vector<ToolInfo>& v) {
  Json a = Json::array();
  for (const auto& t : v) a.push_back(ToolInfoToJson(t));
  return a;
}
Json to_value(const std::vector<memory::Entry>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(memory::EntryToJson(e));
  return a;
}
Json to_value(const std::vector<skills::SkillEntry>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(e);
  return a;
}

template <typename T>
CallResult done(const T& v) {
  return CallResult{to_value(v), std::nullopt};
}
template <typename T>
CallResult done(const WithError<T>& r) {
  if (r.error) return CallResult{Json(), r.error->text()};
  return CallResult{to_value(r.value), std::nullopt};
}
CallResult done(const Status& st) {
  if (!st) return CallResult{Json(), st.error().text()};
  return CallResult{Json(), std::nullopt};
}

// ---- The table ----------------------------------------------------------------

std::map<std::string, Handler> build() {
  std::map<std::string, Handler> t;
  // `n` arguments read by `fn(app, args)`, which returns the CallResult.
  auto add = [&t](const char* name, size_t n, std::function<CallResult(App&, Args&)> fn) {
    std::string op = name;
    t[op] = [op, n, fn](App& app, const Json& raw) -> CallResult {
      Args a(op, raw);
      if (!a.count(n)) return a.reject();
      return fn(app, a);
    };
  };
#define READ_OR_REJECT \
  if (a.failed()) return a.reject()

  // Settings
  add("Configure", 3, [](App& app, Args& a) {
    auto base = a.str(0, "base URL"), key = a.str(1, "API key"), model = a.str(2, "model");
    READ_OR_REJECT;
    return done(app.Configure(base, key, model));
  });
  add("ApplySettings", 5, [](App& app, Args& a) {
    auto base = a.str(0, "base URL"), key = a.str(1, "API key"), model = a.str(2, "model");
    auto ctx = a.integer(3, "context tokens"), out = a.integer(4, "max output tokens");
    READ_OR_REJECT;
    return done(app.ApplySettings(base, key, model, ctx, out));
  });
  add("Subagents", 0, [](App& app, Args&) { return done(app.Subagents()); });

  // Turns
  auto ask = [](bool stream) {
    return [stream](App& app, Args& a) {
      auto id = a.str(0, "stream id"), prompt = a.str(1, "prompt");
      auto images = a.strings(2, "images");
      auto files = files_arg(a, 3);
      auto history = history_arg(a, 4);
      READ_OR_REJECT;
      return done(stream ? app.AskStream(id, prompt, images, files, history)
                         : app.Ask(id, prompt, images, files, history));
    };
  };
  add("Ask", 5, ask(false));
  add("AskStream", 5, ask(true));
  add("StopStream", 0, [](App& app, Args&) { return done(app.StopStream()); });
  add("CompactContext", 2, [](App& app, Args& a) {
    auto history = history_arg(a, 0);
    auto keep = a.integer(1, "user turns to keep");
    READ_OR_REJECT;
    return done(app.CompactContext(history, keep));
  });
  add("CompactContextStream", 3, [](App& app, Args& a) {
    auto id = a.str(0, "stream id");
    auto history = history_arg(a, 1);
    auto keep = a.integer(2, "user turns to keep");
    READ_OR_REJECT;
    return done(app.CompactContextStream(id, history, keep));
  });
  add("Tools", 0, [](App& app, Args&) { return done(app.Tools()); });
  add("ToolCatalog", 0, [](App& app, Args&) { return done(app.ToolCatalog()); });
  add("ToolProviders", 0, [](App& app, Args&) { return done(app.ToolProviders()); });

  // Gates
  add("ResolveApproval", 2, [](App& app, Args& a) {
    auto id = a.str(0, "approval id");
    auto allow = a.boolean(1, "allow");
    READ_OR_REJECT;
    return done(app.ResolveApproval(id, allow));
  });
  add("ResolvePlan", 3, [](App& app, Args& a) {
    auto id = a.str(0, "plan id");
    auto approve = a.boolean(1, "approve");
    auto reason = a.str(2, "reason");
    READ_OR_REJECT;
    return done(app.ResolvePlan(id, approve, reason));
  });
  add("ResolveReview", 3, [](App& app, Args& a) {
    auto id = a.str(0, "review id");
    auto approve = a.boolean(1, "approve");
    auto reason = a.str(2, "reason");
    READ_OR_REJECT;
    return done(app.ResolveReview(id, approve, reason));
  });

  // Permissions, workspace, modes
  add("Permissions", 0, [](App& app, Args&) { return done(app.Permissions()); });
  add("SetPermission", 1, [](App& app, Args& a) {
    auto id = a.str(0, "preset id");
    READ_OR_REJECT;
    return done(app.SetPermission(id));
  });
  add("SetDefaultPermission", 1, [](App& app, Args& a) {
    auto id = a.str(0, "preset id");
    READ_OR_REJECT;
    return done(app.SetDefaultPermission(id));
  });
  add("SetWorkspace", 1, [](App& app, Args& a) {
    auto path = a.str(0, "path");
    READ_OR_REJECT;
    return done(app.SetWorkspace(path));
  });
  add("PickWorkspace", 0, [](App& app, Args&) { return done(app.PickWorkspace()); });
  add("OpenWorkspace", 0, [](App& app, Args&) { return done(app.OpenWorkspace()); });
  add("RevealInExplorer", 1, [](App& app, Args& a) {
    auto path = a.str(0, "path");
    READ_OR_REJECT;
    return done(app.RevealInExplorer(path));
  });
  add("ShellEnabled", 0, [](App& app, Args&) { return done(app.ShellEnabled()); });
  add("SetAgentModes", 4, [](App& app, Args& a) {
    auto st = a.boolean(0, "self-test"), plan = a.boolean(1, "plan"), review = a.boolean(2, "review"),
         collab = a.boolean(3, "collaboration");
    READ_OR_REJECT;
    return done(app.SetAgentModes(st, plan, review, collab));
  });
  add("AgentModes", 0, [](App& app, Args&) { return done(app.AgentModes()); });

  // Personas
  add("Personas", 0, [](App& app, Args&) { return done(app.Personas()); });
  add("SavePersona", 1, [](App& app, Args& a) {
    auto p = a.persona(0, "persona");
    READ_OR_REJECT;
    return done(app.SavePersona(p));
  });
  add("DeletePersona", 1, [](App& app, Args& a) {
    auto id = a.str(0, "persona id");
    READ_OR_REJECT;
    return done(app.DeletePersona(id));
  });
  add("SetActivePersona", 1, [](App& app, Args& a) {
    auto id = a.str(0, "persona id");
    READ_OR_REJECT;
    return done(app.SetActivePersona(id));
  });

  // MCP servers
  add("MCPServers", 0, [](App& app, Args&) { return done(app.MCPServers()); });
  add("AddMCPServer", 3, [](App& app, Args& a) {
    auto name = a.str(0, "name"), command = a.str(1, "command");
    auto args = a.strings(2, "arguments");
    READ_OR_REJECT;
    return done(app.AddMCPServer(name, command, args));
  });
  add("RemoveMCPServer", 1, [](App& app, Args& a) {
    auto name = a.str(0, "name");
    READ_OR_REJECT;
    return done(app.RemoveMCPServer(name));
  });
  add("SetMCPServerEnabled", 2, [](App& app, Args& a) {
    auto name = a.str(0, "name");
    auto enabled = a.boolean(1, "enabled");
    READ_OR_REJECT;
    return done(app.SetMCPServerEnabled(name, enabled));
  });
  add("ReconnectMCPServers", 0, [](App& app, Args&) { return done(app.ReconnectMCPServers()); });
  add("PluginRuntimes", 0, [](App& app, Args&) { return done(app.PluginRuntimes()); });

  // Memory and skills
  add("Memories", 0, [](App& app, Args&) { return done(app.Memories()); });
  add("AddMemory", 2, [](App& app, Args& a) {
    auto kind = a.str(0, "kind"), text = a.str(1, "text");
    READ_OR_REJECT;
    return done(app.AddMemory(kind, text));
  });
  add("ForgetMemory", 1, [](App& app, Args& a) {
    auto id = a.str(0, "memory id");
    READ_OR_REJECT;
    return done(app.ForgetMemory(id));
  });
  add("ClearMemories", 0, [](App& app, Args&) { return done(app.ClearMemories()); });
  add("Skills", 0, [](App& app, Args&) { return done(app.Skills()); });
  add("InstallSkill", 1, [](App& app, Args& a) {
    auto source = a.str(0, "source");
    READ_OR_REJECT;
    return done(app.InstallSkill(source));
  });
  add("RemoveSkill", 1, [](App& app, Args& a) {
    auto name = a.str(0, "name");
    READ_OR_REJECT;
    return done(app.RemoveSkill(name));
  });
  add("RevealSkills", 0, [](App& app, Args&) { return done(app.RevealSkills()); });
#undef READ_OR_REJECT
  return t;
}

}  // namespace

const std::map<std::string, Handler>& Bindings() {
  static const std::map<std::string, Handler> table = build();
  return table;
}

CallResult Call(App& app, const std::string& name, const Json& args) {
  const auto& table = Bindings();
  auto it = table.find(name);
  if (it == table.end()) return CallResult{Json(), fmt::format("unknown operation {}", name)};
  return it->second(app, args);
}

Dispatcher MakeDispatcher(App& app) {
  return [&app](const std::string& op, const Json& args) { return Call(app, op, args); };
}

bool IsOperation(const std::string& op) { return Bindings().count(op) != 0; }

}  // namespace quorrin::app
