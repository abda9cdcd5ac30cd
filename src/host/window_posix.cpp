// The desktop window on GTK 3 and WebKitGTK 4.1, every toolkit function
// called through the table of toolkit_posix.hpp.
#include <cstdio>
#include <cstdlib>

#include "host/assets.hpp"
#include "host/desktop.hpp"
#include "host/window_state_posix.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "util/json.hpp"

namespace quorrin::host {

namespace window {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Mirelko Vovazide";
constexpr const char* kAppID = "quorrin";
constexpr const char* kScheme = "quorrin";
constexpr std::string_view kOrigin = "quorrin://app";
constexpr const char* kStartURI = "quorrin://app/";
constexpr const char* kFloorURI = "quorrin://app/__floor.html";

bool is_page_uri(std::string_view uri) { return uri.substr(0, 14) == "quorrin://app/"; }

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer p) {
  static_cast<Posted*>(p)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer p) { delete static_cast<Posted*>(p); }

}  // namespace

// ---- Threads ------------------------------------------------------------------

void State::trace(const char* step) const {
  if (!opts.trace_startup) return;
  std::fprintf(stderr, "window: %s %.1f ms\n", step,
               std::chrono::duration<double, std::milli>(Clock::now() - opts.started).count());
}

void State::post(std::function<void()> fn, unsigned delay_ms) {
  auto* p = new Posted{std::move(fn)};
  if (delay_ms == 0) api->g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, p, free_posted);
  else api->g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_posted, p, free_posted);
}

void State::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu);
    ++workers;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu);
    --workers;
    workers_cv.notify_all();
  }).detach();
}

// ---- Events -------------------------------------------------------------------

void State::emit(const std::string& event, const Json& value) {
  std::string item = "{\"event\":" + dump_json(Json(event)) + ",\"data\":" + dump_json(value) + "}";
  std::lock_guard lock(mu);
  if (closing) return;
  if (events.Push(std::move(item))) schedule_flush_locked();
}

void State::schedule_flush_locked() {
  auto delay = events.Schedule(Clock::now());
  post([this] { flush(true); }, static_cast<unsigned>(delay.count()));
}

void State::flush(bool scheduled) {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(mu);
    if (view == nullptr) return;
    batch = events.Take(scheduled, Clock::now());
  }
  if (batch.empty()) return;
  std::string js = EventBatch::Script(batch);
  api->webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
}

void State::set_page_loaded(bool loaded) {
  std::lock_guard lock(mu);
  if (events.SetLoaded(loaded)) schedule_flush_locked();
}

// ---- Directory dialog ---------------------------------------------------------

Result<std::string> State::choose_directory(const std::string& dir, const std::string& title, bool can_create) {
  auto wait = std::make_shared<DialogWait>();
  {
    std::lock_guard lock(mu);
    if (closing) return fail("the window is closing");
    dialogs.push_back(wait);
  }
  auto run = [this, wait, dir, title, can_create] {
    {
      std::lock_guard lock(mu);
      if (closing || view == nullptr) return wait->complete(fail("the window is closing"));
    }
    GtkFileChooserNative* d = api->gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    api->gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d), can_create ? TRUE : FALSE);
    if (!dir.empty()) api->gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dir.c_str());
    std::string chosen;
    dialog = GTK_NATIVE_DIALOG(d);
    gint response = api->gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));
    dialog = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* f = api->gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        chosen = f;
        api->g_free(f);
      }
    }
    api->g_object_unref(d);
    wait->complete(chosen);
  };
  if (std::this_thread::get_id() == main_thread) {
    run();
  } else {
    post(run);
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->done; });
  }
  std::lock_guard lock(mu);
  std::erase(dialogs, wait);
  return wait->answer;
}

void State::close() {
  std::vector<std::shared_ptr<DialogWait>> open;
  {
    std::lock_guard lock(mu);
    closing = true;
    open = dialogs;
    view = nullptr;
    window = nullptr;
  }
  for (auto& d : open) d->complete(fail("the window was closed"));
  ctx->cancel();
  std::unique_lock lock(mu);
  workers_cv.wait(lock, [&] { return workers == 0; });
}

// ---- Replies ------------------------------------------------------------------

void Reply(State* s, WebKitScriptMessageReply* reply, JSCContext* jsc, std::string json, bool reject) {
  s->post([s, reply, jsc, json = std::move(json), reject] {
    const toolkit::Api* api = s->api;
    // What was emitted before the reply reaches the page before it (a
    // turn's final chunk before the turn's result).
    s->flush(false);
    if (reject) {
      api->webkit_script_message_reply_return_error_message(reply, json.c_str());
    } else {
      JSCValue* v = api->jsc_value_new_from_json(jsc, json.c_str());
      api->webkit_script_message_reply_return_value(reply, v);
      if (v) api->g_object_unref(v);
    }
    api->webkit_script_message_reply_unref(reply);
    api->g_object_unref(jsc);
  });
}

PageMessage TakeMessage(State* s, JSCValue* value, WebKitScriptMessageReply* reply) {
  const toolkit::Api* api = s->api;
  PageMessage m;
  m.reply = api->webkit_script_message_reply_ref(reply);
  m.jsc = JSC_CONTEXT((api->g_object_ref)(api->jsc_value_get_context(value)));
  char* text = api->jsc_value_to_json(value, 0);
  auto msg = parse_json(text ? text : "null");
  if (text) api->g_free(text);
  if (msg && msg->is_object() && (*msg)["op"].is_string()) {
    m.op = (*msg)["op"].get<std::string>();
    m.args = msg->contains("args") && !(*msg)["args"].is_null() ? (*msg)["args"] : Json::array();
  }
  return m;
}

namespace {

// ---- The host the App sees -----------------------------------------------------

class WindowHost final : public app::Host {
 public:
  explicit WindowHost(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void Emit(const std::string& event, const Json& value) override { s_->emit(event, value); }
  Result<std::string> ChooseDirectory(const std::string& dir, const std::string& title, bool can_create) override {
    return s_->choose_directory(dir, title, can_create);
  }
  Status OpenURL(const std::string& url) override { return OpenInDesktop(url); }
  ContextPtr AppContext() override { return s_->ctx; }

 private:
  std::shared_ptr<State> s_;
};

// ---- Signal handlers (main loop) ------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* s = static_cast<State*>(data);
  const toolkit::Api* api = s->api;
  std::string_view uri = api->webkit_uri_scheme_request_get_uri(req);
  const Asset* a = is_page_uri(uri) ? FindAsset(api->webkit_uri_scheme_request_get_path(req)) : nullptr;
  // The floor of the window's start: a one-line page, for its benchmark.
  static constexpr std::string_view kFloor =
      "<!doctype html><meta charset=\"utf-8\"><title>floor</title><p>Mirelko Vovazide</p>\n";
  static const Asset kFloorPage{"/__floor.html", "text/html; charset=utf-8", kFloor, "", ""};
  if (s->floor && is_page_uri(uri) && std::string_view(api->webkit_uri_scheme_request_get_path(req)) == kFloorPage.path) {
    a = &kFloorPage;
  }
  if (a == nullptr) {
    GError* e = api->g_error_new_literal(api->g_quark_from_static_string("quorrin-page"), 404, "not found");
    api->webkit_uri_scheme_request_finish_error(req, e);
    api->g_error_free(e);
    return;
  }
  std::string mime(a->mime);
  std::string csp = ContentSecurityPolicy(kOrigin);
  GInputStream* in = api->g_memory_input_stream_new_from_data(a->bytes.data(), static_cast<gssize>(a->bytes.size()),
                                                              nullptr);
  WebKitURISchemeResponse* res = api->webkit_uri_scheme_response_new(in, static_cast<gint64>(a->bytes.size()));
  api->webkit_uri_scheme_response_set_status(res, 200, nullptr);
  api->webkit_uri_scheme_response_set_content_type(res, mime.c_str());
  SoupMessageHeaders* h = api->soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  api->soup_message_headers_append(h, "Content-Type", mime.c_str());
  api->soup_message_headers_append(h, "Content-Security-Policy", csp.c_str());
  api->soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  api->webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  api->webkit_uri_scheme_request_finish_with_response(req, res);
  api->g_object_unref(res);
  api->g_object_unref(in);
}

// Only the page itself is shown; web links go to the desktop's browser,
// everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* s = static_cast<State*>(data);
  const toolkit::Api* api = s->api;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = api->webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = api->webkit_uri_request_get_uri(api->webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    api->webkit_policy_decision_use(decision);
    return TRUE;
  }
  api->webkit_policy_decision_ignore(decision);
  if (IsWebURL(uri)) {
    if (auto st = OpenInDesktop(uri); !st) std::fprintf(stderr, "quorrin: %s\n", st.error().what());
  }
  return TRUE;
}

// window.open: no second window; web addresses go to the desktop.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* s = static_cast<State*>(data);
  const char* raw = s->api->webkit_uri_request_get_uri(s->api->webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (IsWebURL(uri)) {
    if (auto st = OpenInDesktop(uri); !st) std::fprintf(stderr, "quorrin: %s\n", st.error().what());
  }
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    s->trace("page load started");
    s->set_page_loaded(false);
  }
  if (event == WEBKIT_LOAD_COMMITTED) s->trace("page load committed");
  if (event == WEBKIT_LOAD_FINISHED) {
    s->trace("page loaded");
    s->set_page_loaded(true);
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::fprintf(stderr, "quorrin: the page's process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  s->api->webkit_web_view_reload(view);
}

// A page call: {op, args}. The call runs on a worker; the reply comes back
// on the main loop.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* s = static_cast<State*>(data);
  PageMessage m = TakeMessage(s, value, reply);
  reply = m.reply;
  JSCContext* jsc = m.jsc;
  std::string op = std::move(m.op);
  Json args = std::move(m.args);
  if (op.empty()) {
    Reply(s, reply, jsc, "a call is {op: \"<Operation>\", args: [...]}", true);
    return TRUE;
  }
  if (op == "__ready") {
    if (!s->ready_at) {
      s->ready_at = Clock::now();
      s->trace("page ready");
    }
    Reply(s, reply, jsc, R"({"result":null})", false);
    if (!s->opts.test.script.empty() && !s->script_started) StartScript(s);
    return TRUE;
  }
  if (!args.is_array()) {
    Reply(s, reply, jsc, "the arguments of " + op + " are not a list", true);
    return TRUE;
  }
  if (!s->opts.is_operation(op)) {
    Reply(s, reply, jsc, "unknown operation: " + op, true);
    return TRUE;
  }
  s->spawn([s, reply, jsc, op = std::move(op), args = std::move(args)] {
    app::CallResult r = s->opts.dispatch(op, args);
    Json out = Json::object();
    if (r.ok()) out["result"] = std::move(r.value);
    else out["error"] = *r.rejection;
    Reply(s, reply, jsc, dump_json(out), false);
  });
  return TRUE;
}

gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  OnProbeMessage(static_cast<State*>(data), value, reply);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<State*>(data);
  // A directory dialog still open would keep its own loop (and so the
  // program) running: closing it answers its caller with a cancel.
  if (s->dialog) s->api->gtk_native_dialog_hide(s->dialog);
  s->api->gtk_main_quit();
}

template <typename F>
void connect(const toolkit::Api* api, gpointer obj, const char* signal, F fn, State* s) {
  api->g_signal_connect_data(obj, signal, reinterpret_cast<GCallback>(fn), s, nullptr, static_cast<GConnectFlags>(0));
}

GdkPixbuf* load_icon(const toolkit::Api* api) {
  const Asset* a = FindAsset("/appicon.png");
  if (a == nullptr) return nullptr;
  GdkPixbufLoader* loader = api->gdk_pixbuf_loader_new();
  GdkPixbuf* pix = nullptr;
  if (api->gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(a->bytes.data()), a->bytes.size(),
                                   nullptr) &&
      api->gdk_pixbuf_loader_close(loader, nullptr)) {
    pix = api->gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix) (api->g_object_ref)(pix);
  }
  api->g_object_unref(loader);
  return pix;
}

// The page's icon at the sizes taskbars and switchers ask for. X carries
// the list in one property, and GDK drops every icon from the first that
// would make it too large on (a 256-pixel icon alone is, on some servers):
// so the list runs from the smallest up.
void set_icons(const toolkit::Api* api, GtkWindow* win) {
  GdkPixbuf* icon = load_icon(api);
  if (icon == nullptr) return;
  GList* list = nullptr;
  for (int size : {256, 128, 64, 48, 32, 24, 16}) {
    if (GdkPixbuf* scaled = api->gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR))
      list = api->g_list_prepend(list, scaled);
  }
  api->gtk_window_set_icon_list(win, list);
  for (GList* l = list; l != nullptr; l = l->next) api->g_object_unref(l->data);
  api->g_list_free(list);
  api->g_object_unref(icon);
}

}  // namespace

// ---- Building the window -----------------------------------------------------------

Status Open(const std::shared_ptr<State>& shared) {
  State* s = shared.get();
  const toolkit::Api* api = s->api;
  // The program name is the Wayland application id and the instance part
  // of WM_CLASS; with the class part below it matches the desktop entry
  // quorrin.desktop (StartupWMClass=quorrin).
  api->g_set_prgname(kAppID);
  api->g_set_application_name(kTitle);
  if (!api->gtk_init_check(nullptr, nullptr)) return fail("the desktop window cannot open the display");
  // After the toolkit's start, which sets the class to the capitalised
  // program name ("Quorrin"); windows realised from now on take this one.
  api->gdk_set_program_class(kAppID);
  s->trace("toolkit ready");

  GtkCssProvider* css = api->gtk_css_provider_new();
  static const char kCss[] = "window { background-color: rgb(14, 14, 17); }";
  api->gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  api->gtk_style_context_add_provider_for_screen(api->gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  api->g_object_unref(css);

  WebKitWebContext* web = api->webkit_web_context_get_default();
  // One local page: no page cache, a small memory cache.
  api->webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  api->webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, s, nullptr);
  WebKitSecurityManager* sec = api->webkit_web_context_get_security_manager(web);
  api->webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  api->webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

  WebKitUserContentManager* ucm = api->webkit_user_content_manager_new();
  api->webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorrin", nullptr);
  connect(api, ucm, "script-message-with-reply-received::quorrin", on_call, s);
  if (!s->opts.test.prelude.empty()) {
    WebKitUserScript* us =
        api->webkit_user_script_new(s->opts.test.prelude.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    api->webkit_user_content_manager_add_script(ucm, us);
    api->webkit_user_script_unref(us);
  }
  if (!s->opts.test.script.empty()) {
    api->webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorrinProbe", nullptr);
    connect(api, ucm, "script-message-with-reply-received::quorrinProbe", on_probe, s);
  }

  auto* view = WEBKIT_WEB_VIEW(
      api->g_object_new(api->webkit_web_view_get_type(), "web-context", web, "user-content-manager", ucm, nullptr));
  api->g_object_unref(ucm);
  WebKitSettings* settings = api->webkit_web_view_get_settings(view);
  // window.open reaches on_create (and so the desktop's browser) without a gesture.
  api->webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The page's copy buttons (document.execCommand("copy") where the
  // clipboard API is refused).
  api->webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  api->webkit_settings_set_enable_developer_extras(settings, std::getenv("QUORRIN_DEVTOOLS") != nullptr);
  // The chat page draws fine on the CPU; compositing on the GPU costs the
  // web process some 90 MB (its GL stack) and the first paint its start-up.
  api->webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  api->webkit_settings_set_enable_write_console_messages_to_stdout(settings, !s->opts.test.script.empty());
  GdkRGBA bg{14 / 255.0, 14 / 255.0, 17 / 255.0, 1.0};
  api->webkit_web_view_set_background_color(view, &bg);
  connect(api, view, "decide-policy", on_decide_policy, s);
  connect(api, view, "create", on_create, s);
  connect(api, view, "load-changed", on_load_changed, s);
  connect(api, view, "web-process-terminated", on_web_process_terminated, s);

  GtkWidget* win = api->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  api->gtk_window_set_title(GTK_WINDOW(win), kTitle);
  api->gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  api->gtk_widget_set_size_request(win, 720, 520);  // the smallest size
  set_icons(api, GTK_WINDOW(win));
  api->gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  connect(api, win, "destroy", on_destroy, s);
  s->window = win;
  s->view = view;
  return {};
}

}  // namespace window

Status RunWindow(const WindowOptions& opts) {
  if (!HasDisplay()) {
    return fail("the desktop window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                "run \"quorrin serve\" to use the page in a browser");
  }
  // The page runs well on the script engine's first tiers; its optimising
  // tier keeps some 25 MB more in the web process after a long
  // conversation, and no step of the page got slower without it. The web
  // process takes it from our environment when it starts; set here,
  // before the toolkit starts threads that read the environment. A value
  // the user set is kept.
  // The programs the agent runs for the user (a script engine of the same
  // family among them) do not inherit it.
  if (::getenv("JSC_useDFGJIT") == nullptr) {
    ::setenv("JSC_useDFGJIT", "false", 1);
    platform::KeepFromChildren("JSC_useDFGJIT");
  }
  TRY_ASSIGN(const toolkit::Api* api, toolkit::Load());
  auto s = std::make_shared<window::State>();
  s->api = api;
  s->opts = opts;
  s->trace("libraries loaded");
  if (!s->opts.is_operation) s->opts.is_operation = app::IsOperation;
  s->main_thread = std::this_thread::get_id();
  TRY(window::Open(s));
  // A stop request closes the window on its own loop, as the user would.
  platform::StopHandler stop([s = s.get()](platform::StopRequest) {
    s->post([s] {
      if (s->window) s->api->gtk_widget_destroy(s->window);
    });
    return true;
  });
  // A benchmark's run may show the floor page instead of the page.
  s->floor = !s->opts.test.script.empty() && std::getenv("QUORRIN_WINDOW_FLOOR") != nullptr;
  // The page's process starts first, and loads the page while the backend
  // starts and the window maps: nothing of the page reaches the backend
  // before the main loop runs, which is after the backend's start.
  api->webkit_web_view_load_uri(s->view, s->floor ? window::kFloorURI : window::kStartURI);
  if (opts.startup) opts.startup(std::make_shared<window::WindowHost>(s));
  api->gtk_widget_show_all(s->window);
  s->trace("window shown");
  if (!s->opts.test.script.empty()) {
    // A scripted run whose page never becomes ready must still end.
    s->post(
        [s = s.get()] {
          if (!s->ready_at) {
            s->script_error = "the page did not signal that it was ready";
            if (s->window) s->api->gtk_widget_destroy(s->window);
          }
        },
        60000);
  }
  api->gtk_main();
  s->close();
  if (s->script_error) return fail("the scripted run failed: " + *s->script_error);
  return {};
}

}  // namespace quorrin::host
