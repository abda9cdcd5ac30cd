/*
 * A JSON-RPC client over an MCP transport. A reader thread, started at connect, passes each
 * incoming message to dispatch, which hands responses to the call waiting on that id and clears
 * the tool cache when the server says the list changed. A call registers a slot under a fresh id
 * before sending, then blocks until a response arrives, the connection ends or its context is
 * done. ConnectTransport returns a client only after initialize has succeeded. When the read loop
 * ends, the transport is closed once and every waiting call is failed.
 */
#include "mcp/client.hpp"

#include <set>

#include <fmt/format.h>

#include "util/strings.hpp"

namespace quorrin::mcp {

const Error ErrServerClosed = Error::sentinel("mcp: server closed the connection");

namespace {

// Each kind of request gets its own deadline on top of the caller's context; kReaderCloseGrace is
// the short wait given to a server that has stopped talking.
constexpr std::chrono::seconds kInitializeTimeout{60};
constexpr std::chrono::seconds kListTimeout{120};
constexpr std::chrono::seconds kCallTimeout{120};
constexpr std::chrono::seconds kPingTimeout{10};
constexpr std::chrono::seconds kReaderCloseGrace{1};

// The new text is the prefix followed by the cause's text, and the cause stays in the chain.
Error wrapf(const std::string& prefix, const Error& cause) { return Error::wrapped(prefix + cause.text(), cause); }

Result<ToolDef> decode_tool(const Json& j) {
  if (!j.is_object()) return fail("tool is not an object");
  ToolDef t;
  // A name, title or description of the wrong type fails the whole tool; the schemas are copied as
  // any JSON value when present.
  if (!json_read_string(j, "name", t.name) || !json_read_string(j, "title", t.title) ||
      !json_read_string(j, "description", t.description)) {
    return fail("tool has a member of the wrong type");
  }
  if (auto it = j.find("inputSchema"); it != j.end()) t.inputSchema = *it;
  if (auto it = j.find("outputSchema"); it != j.end()) t.outputSchema = *it;
  return t;
}

}  // namespace

// Only name is always written; empty texts and null schemas are left out of the object.
void to_json(Json& j, const ToolDef& t) {
  j = Json::object();
  j["name"] = t.name;
  if (!t.title.empty()) j["title"] = t.title;
  if (!t.description.empty()) j["description"] = t.description;
  if (!t.inputSchema.is_null()) j["inputSchema"] = t.inputSchema;
  if (!t.outputSchema.is_null()) j["outputSchema"] = t.outputSchema;
}

// State shared by the Client, its reader thread and the callbacks; the reader lambda holds its own
// shared_ptr, so the state outlives the Client while the thread runs.
struct Client::State : std::enable_shared_from_this<Client::State> {
  // One waiting call. The reader fills `response` or sets `closed` under `mu` and notifies `cv`;
  // the caller waits on the same mutex.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Response> response;
    bool closed = false;
  };

  std::string name;
  ServerConfig cfg;
  std::unique_ptr<Transport> tr;
  std::mutex mu;  // guards pending
  std::map<int64_t, std::shared_ptr<Slot>> pending;
  std::atomic<int64_t> next_id{0};
  std::shared_mutex tools_mu;
  std::vector<ToolDef> tools;
  std::atomic<bool> list_changed{false};
  std::atomic<bool> closed{false};
  mutable std::mutex read_err_mu;
  std::optional<Error> read_err;  // why the read loop ended
  std::mutex cb_mu;
  std::function<void()> on_tools_changed;
  // The transport is closed exactly once, whether close() or the read loop gets there first.
  std::once_flag close_once;
  std::thread reader;

  Error closedError() const;
  void unregister(int64_t id);
  Result<Json> call(const ContextPtr& ctx, const std::string& method, const std::optional<Json>& params);
  Status notify(const ContextPtr& ctx, const std::string& method, const std::optional<Json>& params);
  Result<ServerInfo> initialize(const ContextPtr& ctx);
  void readLoop();
  void dispatch(const std::string& message);
  void close(std::chrono::milliseconds grace = kCloseGrace);
};

Client::Client(std::shared_ptr<State> state) : s_(std::move(state)) {}

Client::~Client() {
  s_->close();
  if (s_->reader.joinable()) {
    // The last owner may let go from inside the tool-change callback; the
    // reader then finishes on its own, holding the state.
    if (s_->reader.get_id() == std::this_thread::get_id()) s_->reader.detach();
    else s_->reader.join();
  }
}

const std::string& Client::Name() const { return s_->name; }
const ServerConfig& Client::Config() const { return s_->cfg; }
bool Client::ListChanged() const { return s_->list_changed.load(); }
bool Client::Closed() const { return s_->closed.load(); }
std::string Client::Stderr() const { return s_->tr->Stderr(); }

Result<std::shared_ptr<Client>> Connect(const ContextPtr& ctx, const ServerConfig& cfg) {
  TRY_ASSIGN(auto tr, startStdio(cfg));
  return Client::ConnectTransport(ctx, cfg, std::move(tr));
}

Result<std::shared_ptr<Client>> Client::ConnectTransport(const ContextPtr& ctx, const ServerConfig& cfg,
                                                         std::unique_ptr<Transport> tr) {
  auto st = std::make_shared<State>();
  st->name = cfg.Name;
  st->cfg = cfg;
  st->tr = std::move(tr);
  // The reader must run before initialize, because the answer to initialize only arrives through
  // readLoop and dispatch.
  st->reader = std::thread([st] { st->readLoop(); });
  auto c = std::make_shared<Client>(st);
  // A null context becomes the background one, so initialize still gets its own time limit.
  auto info = st->initialize(ctx ? ctx : Context::background());
  if (info) return c;
  // Cancelled (the program is ending) or out of time: the server has had
  // its chance, so it gets the short grace.
  st->close(ctx && ctx->done() ? kReaderCloseGrace : kCloseGrace);
  std::string stderr_text = trim_right(st->tr->Stderr());
  if (!stderr_text.empty()) {
    return fail(Error::wrapped(info.error().text() + "; server stderr:\n" + stderr_text, info.error()));
  }
  return fail(info.error());
}

void Client::OnToolsChanged(std::function<void()> callback) {
  std::lock_guard lk(s_->cb_mu);
  s_->on_tools_changed = std::move(callback);
}

// Names why the read loop ended once it has ended; before that (a close by the owner) it only says
// the connection is closed.
Error Client::State::closedError() const {
  std::lock_guard lk(read_err_mu);
  if (read_err) return wrapf(fmt::format("mcp: {}: ", name), *read_err);
  return Error(fmt::format("mcp: {}: connection is closed", name));
}

void Client::State::unregister(int64_t id) {
  std::lock_guard lk(mu);
  pending.erase(id);
}

Result<Json> Client::State::call(const ContextPtr& ctx_in, const std::string& method,
                                 const std::optional<Json>& params) {
  ContextPtr ctx = ctx_in ? ctx_in : Context::background();
  if (closed.load()) return fail(closedError());
  // Pre-increment makes the first id 1.
  int64_t id = ++next_id;
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lk(mu);
    // The read loop marks the client closed before it takes the pending
    // map, so a registration that missed the sweep sees the mark here.
    if (closed.load()) return fail(closedError());
    pending[id] = slot;
  }
  auto frame = encode(id, method, params);
  // Any failure before the wait takes the slot out again, so the map holds only calls that are
  // actually waiting.
  if (!frame) {
    unregister(id);
    return fail(frame.error());
  }
  if (auto st = tr->Send(ctx, *frame); !st) {
    unregister(id);
    return fail(st.error());
  }

  // The context callback only wakes the waiter, and the predicate then sees ctx->done(). Taking
  // slot->mu before notifying keeps the wake from falling between the predicate check and the
  // sleep.
  ContextCallback wake(ctx, [slot] {
    std::lock_guard lk(slot->mu);
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->mu);
  slot->cv.wait(lk, [&] { return slot->response.has_value() || slot->closed || ctx->done(); });
  // Order after waking: a response wins even if the context also ended, then a closed connection,
  // then the context's error.
  if (slot->response) {
    if (slot->response->error) return fail(ToError(*slot->response->error));
    return std::move(slot->response->result);
  }
  if (slot->closed) return fail(fmt::format("mcp: {}: connection closed while awaiting {}", name, method));
  lk.unlock();
  // Only this path unregisters: dispatch and the read loop have already removed the slot in the
  // other two cases.
  unregister(id);
  return fail(ctx->err().value_or(ErrCanceled));
}

// A notification carries no id, so nothing is registered and no answer is awaited.
Status Client::State::notify(const ContextPtr& ctx, const std::string& method, const std::optional<Json>& params) {
  TRY_ASSIGN(auto frame, encode(std::nullopt, method, params));
  return tr->Send(ctx, frame);
}

Result<ServerInfo> Client::State::initialize(const ContextPtr& ctx_in) {
  // The one time limit covers both the initialize call and the initialized notification.
  ContextPtr ctx = ctx_in->with_timeout(kInitializeTimeout);
  Json params = Json::object();
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", "MirelkoVovazide"}, {"title", "Mirelko Vovazide"}, {"version", "1.0.0"}};
  params["protocolVersion"] = kProtocolVersion;
  auto raw = call(ctx, "initialize", params);
  if (!raw) return fail(wrapf(fmt::format("mcp: {}: initialize: ", name), raw.error()));

  ServerInfo info;
  const Json& r = *raw;
  // A null result is accepted and leaves info empty; any other result must be an object that
  // json_read_string accepts for all five members.
  if (!r.is_null()) {
    if (!r.is_object() || !json_read_string(r, "name", info.name) ||
        !json_read_string(r, "protocolVersion", info.protocolVersion) || !json_read_string(r, "title", info.title) ||
        !json_read_string(r, "version", info.version) || !json_read_string(r, "instructions", info.instructions)) {
      return fail(fmt::format("mcp: {}: initialize response: the result does not have the expected shape", name));
    }
    if (auto it = r.find("capabilities"); it != r.end()) info.capabilities = *it;
  }
  // An empty version is let through; any other version must match exactly, so a server answering
  // with a different version is refused.
  if (!info.protocolVersion.empty() && info.protocolVersion != kProtocolVersion) {
    return fail(fmt::format("mcp: {}: server speaks protocol {}, this client implements {}", name,
                            info.protocolVersion, kProtocolVersion));
  }
  // lc stays false unless tools.listChanged is an actual boolean true.
  if (info.capabilities.is_object()) {
    bool lc = false;
    if (auto t = info.capabilities.find("tools"); t != info.capabilities.end() && t->is_object()) {
      if (auto l = t->find("listChanged"); l != t->end() && l->is_boolean()) lc = l->get<bool>();
    }
    list_changed.store(lc);
  }
  if (auto st = notify(ctx, "notifications/initialized", std::nullopt); !st) {
    return fail(wrapf(fmt::format("mcp: {}: initialized: ", name), st.error()));
  }
  return info;
}

void Client::State::readLoop() {
  auto st = tr->Receive([this](std::string message) { dispatch(message); });
  // Receive runs on this thread for the life of the connection; returning without error counts as
  // the server closing.
  Error reason = st ? ErrServerClosed : st.error();
  {
    std::lock_guard lk(read_err_mu);
    read_err = reason;
  }
  closed.store(true);
  // The server is gone or unusable: release its pipes and process now
  // rather than when the owner gets round to closing the client. It has
  // stopped talking to us, so it gets a short grace only. Done before the
  // waiting calls wake, so whoever sees the failure also sees the
  // server's last standard error.
  std::call_once(close_once, [this] { (void)tr->CloseWithin(kReaderCloseGrace); });
  // The map is swapped out under mu and the slots are woken after mu is released, so mu and a
  // slot's mutex are never held together here.
  std::map<int64_t, std::shared_ptr<Slot>> taken;
  {
    std::lock_guard lk(mu);
    taken.swap(pending);
  }
  for (auto& [id, slot] : taken) {
    std::lock_guard lk(slot->mu);
    slot->closed = true;
    slot->cv.notify_all();
  }
}

void Client::State::dispatch(const std::string& message) {
  auto in = DecodeIncoming(message);
  if (!in) return;  // not JSON-RPC: dropped
  // An id with no method is a response. It is removed from the map as it is delivered, so a second
  // response with the same id finds nothing and is ignored.
  if (in->id && in->method.empty()) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lk(mu);
      auto it = pending.find(*in->id);
      if (it == pending.end()) return;  // timed out or never sent
      slot = it->second;
      pending.erase(it);
    }
    std::lock_guard lk(slot->mu);
    slot->response = Response{in->jsonrpc, *in->id, std::move(in->result), std::move(in->error)};
    slot->cv.notify_all();
    return;
  }
  // Clearing the cache makes the next Tools() fetch again. The callback is copied under cb_mu and
  // run without it, so it may call OnToolsChanged or drop the client.
  if (!in->id && in->method == "notifications/tools/list_changed") {
    {
      std::unique_lock lk(tools_mu);
      tools.clear();
    }
    std::function<void()> cb;
    {
      std::lock_guard lk(cb_mu);
      cb = on_tools_changed;
    }
    if (cb) cb();
  }
  // Other notifications and requests from the server get no answer.
}

void Client::State::close(std::chrono::milliseconds grace) {
  closed.store(true);
  // Always release the transport once, also when the read loop already
  // ended and marked the client closed.
  std::call_once(close_once, [this, grace] { (void)tr->CloseWithin(grace); });
}

Result<std::vector<ToolDef>> Client::Tools(const ContextPtr& ctx_in) {
  {
    std::shared_lock lk(s_->tools_mu);
    // A non-empty cache is returned without a request, so an empty list from the server is fetched
    // again on every call.
    if (!s_->tools.empty()) return s_->tools;
  }
  const std::string& name = s_->name;
  ContextPtr ctx = (ctx_in ? ctx_in : Context::background())->with_timeout(kListTimeout);
  std::vector<ToolDef> all;
  std::set<std::string> seen;
  Json params = Json::object();
  // Pages are followed by nextCursor until it is empty or repeats: cursors "a", "b", "a" stop
  // after the third page, whose tools are kept. One time limit covers all pages.
  for (;;) {
    auto raw = s_->call(ctx, "tools/list", params);
    if (!raw) return fail(wrapf(fmt::format("mcp: {}: tools/list: ", name), raw.error()));
    const Json& page = *raw;
    auto bad = [&](const std::string& why) {
      return fail(fmt::format("mcp: {}: tools/list response: {}", name, why));
    };
    std::string cursor;
    if (!page.is_null()) {
      if (!page.is_object()) return bad("the result is not an object");
      if (!json_read_string(page, "nextCursor", cursor)) return bad("nextCursor is not a string");
      if (auto it = page.find("tools"); it != page.end() && !it->is_null()) {
        if (!it->is_array()) return bad("tools is not a list");
        for (const auto& t : *it) {
          auto def = decode_tool(t);
          if (!def) return bad(def.error().text());
          all.push_back(std::move(*def));
        }
      }
    }
    if (cursor.empty() || seen.count(cursor)) break;
    seen.insert(cursor);
    params = Json{{"cursor", cursor}};
  }
  {
    std::unique_lock lk(s_->tools_mu);
    s_->tools = all;
  }
  return all;
}

Result<std::string> Client::CallTool(const ContextPtr& ctx_in, const std::string& tool,
                                     const std::optional<Json>& arguments) {
  const std::string& name = s_->name;
  ContextPtr ctx = (ctx_in ? ctx_in : Context::background())->with_timeout(kCallTimeout);
  Json params = Json::object();
  if (arguments) params["arguments"] = *arguments;
  params["name"] = tool;
  auto raw = s_->call(ctx, "tools/call", params);
  if (!raw) return fail(wrapf(fmt::format("mcp: {}: tools/call {}: ", name, tool), raw.error()));
  auto res = DecodeCallResult(*raw);
  if (!res) return fail(wrapf(fmt::format("mcp: {}: tools/call response: ", name), res.error()));
  std::string text = renderContent(res->content, res->structuredContent);
  // A tool-level error fails with the rendered content as its text, or with a fixed text when
  // nothing renders; protocol errors instead carry a prefix naming the server and the tool.
  if (res->isError) return fail(text.empty() ? std::string("the tool reported an error") : text);
  return text;
}

Status Client::Ping(const ContextPtr& ctx_in) {
  ContextPtr ctx = (ctx_in ? ctx_in : Context::background())->with_timeout(kPingTimeout);
  TRY(s_->call(ctx, "ping", std::nullopt));
  return {};
}

Status Client::Close() {
  s_->close();
  return {};
}

Status Client::CloseWithin(std::chrono::milliseconds grace) {
  s_->close(grace);
  return {};
}

std::string Client::ClosedReason() const {
  // The closedError text, with the server's trimmed standard error appended when there is any.
  std::string out = s_->closedError().text();
  std::string stderr_text = trim_right(s_->tr->Stderr());
  if (!stderr_text.empty()) out += "; server stderr:\n" + stderr_text;
  return out;
}

}  // namespace quorrin::mcp
