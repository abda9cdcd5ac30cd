// Scripted runs of the window: a check or a measurement run in the page
// once it is ready, a screenshot, and the probe handler that lets the
// script make the host emit and read the program's memory.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "host/window_state_posix.hpp"
#include "util/json.hpp"

namespace quorrin::host::window {

namespace {

// The parent of a process, from /proc/<pid>/stat (the field after the
// command name, which may itself hold blanks and parentheses).
int parent_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Proportional set size in KiB.
long pss_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (f >> key) {
    if (key == "Pss:") {
      f >> value;
      return value;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

// CPU time (user and system) a process has used so far, in ms.
long cpu_ms_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // After the command: state and eleven fields more, then utime and stime.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 0; i < 12 && rest >> field; ++i) {
  }
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// This process and every process below it (the web and network
// processes), in KiB.
Json memory() {
  int self = static_cast<int>(::getpid());
  std::map<int, int> parents;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      int pid = std::atoi(e->d_name);
      if (pid > 0) parents[pid] = parent_of(pid);
    }
    ::closedir(d);
  }
  auto below_self = [&](int pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      auto it = parents.find(pid);
      if (it == parents.end()) return false;
      if (it->second == self) return true;
      pid = it->second;
    }
    return false;
  };
  long own = pss_of(self), children = 0;
  Json each = Json::object();
  Json cpu = Json{{"program", cpu_ms_of(self)}};
  for (const auto& [pid, ppid] : parents) {
    if (pid != self && below_self(pid)) {
      long kib = pss_of(pid);
      children += kib;
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      each[name + " " + std::to_string(pid)] = kib;
      cpu[name + " " + std::to_string(pid)] = cpu_ms_of(pid);
    }
  }
  return Json{{"selfKiB", own}, {"childrenKiB", children}, {"totalKiB", own + children}, {"children", each},
              {"cpuMs", cpu}};
}

double epoch_ms() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

void finish(State* s) {
  if (s->window) s->api->gtk_widget_destroy(s->window);
}

void on_snapshot(GObject* source, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<State*>(data);
  const toolkit::Api* api = s->api;
  GError* err = nullptr;
  cairo_surface_t* surface = api->webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (surface == nullptr) {
    if (!s->script_error) s->script_error = std::string("screenshot failed: ") + (err ? err->message : "?");
  } else if (api->cairo_surface_write_to_png(surface, s->opts.test.screenshot.c_str()) != CAIRO_STATUS_SUCCESS) {
    if (!s->script_error) s->script_error = "cannot write " + s->opts.test.screenshot;
  }
  if (surface) api->cairo_surface_destroy(surface);
  if (err) api->g_error_free(err);
  finish(s);
}

void on_script_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<State*>(data);
  const toolkit::Api* api = s->api;
  GError* err = nullptr;
  JSCValue* value = api->webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (value == nullptr) {
    s->script_error = err ? err->message : "the script failed";
    std::fprintf(stdout, "%s\n", dump_json(Json{{"error", *s->script_error}}).c_str());
  } else {
    char* json = api->jsc_value_to_json(value, 0);
    std::fprintf(stdout, "%s\n", json ? json : "null");
    if (json) api->g_free(json);
    api->g_object_unref(value);
  }
  std::fflush(stdout);
  if (err) api->g_error_free(err);
  if (!s->opts.test.screenshot.empty() && s->view) {
    api->webkit_web_view_get_snapshot(s->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                      on_snapshot, s);
  } else {
    finish(s);
  }
}

}  // namespace

void StartScript(State* s) {
  s->script_started = true;
  std::string body = "const arg = " + s->opts.test.script_arg + ";\n" + s->opts.test.script;
  s->api->webkit_web_view_call_async_javascript_function(s->view, body.c_str(), static_cast<gssize>(body.size()),
                                                         nullptr, nullptr, "quorrin://app/__script.js", nullptr,
                                                         on_script_done, s);
}

void OnProbeMessage(State* s, JSCValue* value, WebKitScriptMessageReply* reply) {
  PageMessage m = TakeMessage(s, value, reply);
  reply = m.reply;
  JSCContext* jsc = m.jsc;
  std::string op = std::move(m.op);
  Json args = std::move(m.args);
  if (op == "readyMs") {
    double ms = s->ready_at ? std::chrono::duration<double, std::milli>(*s->ready_at - s->opts.started).count() : -1;
    return Reply(s, reply, jsc, dump_json(Json{{"result", ms}}), false);
  }
  if (op == "startedEpochMs") {
    double ago = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s->opts.started).count();
    return Reply(s, reply, jsc, dump_json(Json{{"result", epoch_ms() - ago}}), false);
  }
  if (op == "pss") {
    s->spawn([s, reply, jsc] { Reply(s, reply, jsc, dump_json(Json{{"result", memory()}}), false); });
    return;
  }
  if (op == "emit") {
    // Events as a turn would send them, from a thread that is not the
    // main loop, each stamped with its emission time.
    int64_t n = !args.is_array() || args.empty() || !args[0].is_number_integer() ? 1 : args[0].get<int64_t>();
    s->spawn([s, reply, jsc, n] {
      for (int64_t i = 0; i < n; ++i) {
        s->emit(app::kStreamEvent, Json{{"id", "__probe"}, {"delta", ""}, {"done", false}, {"error", ""},
                                        {"seq", i}, {"t", epoch_ms()}});
      }
      Reply(s, reply, jsc, dump_json(Json{{"result", n}}), false);
    });
    return;
  }
  Reply(s, reply, jsc, "unknown probe: " + op, true);
}

}  // namespace quorrin::host::window
