/*
 * Runs an in-process HTTP server on loopback that imitates an account relay. Every request enters
 * State::handle under one mutex, which logs it, serves any queued scripted answer for its path,
 * and otherwise routes by path and method to handlers that read and change the shared account
 * state: user record, tokens, sessions, orders and bonus. Chat completions are first checked
 * against the token list; then the lock is released and forward hands the request to a worker
 * thread that calls the upstream FakeChatServer, with a Pipe carrying the reply back to the
 * streaming response. The public methods lock the same mutex to configure or inspect that state,
 * and stop shuts down the upstream first, then joins the forwarders, then stops the server.
 */
#include "support/fake_account_relay.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "util/strings.hpp"

namespace quorrin::test {

namespace {

// Quota credited per unit of a paid order's amount; markPaid multiplies by it, so an order of 10
// adds 5000000 to the user's quota.
constexpr int64_t kCreditPerUnit = 500000;

// The success shape most /api/ handlers answer with: success, an empty message and the payload
// under data.
Json envelope(Json data) {
  Json j = Json::object();
  j["success"] = true;
  j["message"] = "";
  j["data"] = std::move(data);
  return j;
}

// The failure shape, with no data field. Several handlers send it with HTTP 200, so a client has
// to read success rather than the status code.
Json refusal(std::string message) {
  Json j = Json::object();
  j["success"] = false;
  j["message"] = std::move(message);
  return j;
}

// The error shape used on the /v1/ paths, with the message nested under "error".
Json openaiError(std::string message) {
  Json e = Json::object();
  e["message"] = std::move(message);
  e["type"] = "new_api_error";
  Json j = Json::object();
  j["error"] = std::move(e);
  return j;
}

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_json(body), "application/json");
}

// Keeps the first and last four characters and stars the middle, so "abcdefghij" becomes
// "abcd**ghij". A key of eight characters or fewer is starred completely, so no part of it shows.
std::string masked(const std::string& key) {
  if (key.size() <= 8) return std::string(key.size(), '*');
  return key.substr(0, 4) + std::string(key.size() - 8, '*') + key.substr(key.size() - 4);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A token is usable only with status 1 and either an expired_time of -1 or a current Unix time
// still below it. An expired_time of 1 is therefore always expired.
bool usable(const RelayToken& t) { return t.status == 1 && (t.expired_time == -1 || nowSeconds() < t.expired_time); }

// Splits the Cookie header on ';', trims each part and compares the text before the first '=' with
// the name exactly. An absent cookie gives an empty string, which renew treats as having no
// session.
std::string cookieValue(const httplib::Request& req, std::string_view name) {
  for (const auto& part : split(req.get_header_value("Cookie"), ";")) {
    std::string p = trim(part);
    auto eq = p.find('=');
    if (eq != std::string::npos && p.substr(0, eq) == name) return p.substr(eq + 1);
  }
  return {};
}

// The prefix match is case-sensitive; any other header yields an empty string, which never equals
// an issued access token.
std::string bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (!h.starts_with("Bearer ")) return {};
  return h.substr(7);
}

// Formats with two decimals, so 10.0 becomes "10.00".
std::string money2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A canned reply for one path; times is how many more requests it answers before takeScripted
// drops it.
struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type;
  int times = 1;
};

// A reply of the upstream model server on its way through the relay: the
// worker that forwards it fills the pipe, the relay's answer drains it.
struct Pipe {
  // head is set once the status and content type are known, or once the upstream call has ended
  // without them. status stays 502 if no response head ever arrived, and pieces queues body chunks
  // until the response drains them.
  std::mutex mu;
  std::condition_variable cv;
  bool head = false;
  bool done = false;
  int status = 502;
  std::string content_type = "application/json";
  std::deque<std::string> pieces;
};

}  // namespace

// Everything below mu is guarded by it. svr, port, thread and upstream are set up in the
// constructor and used without it.
struct FakeAccountRelay::State {
  httplib::Server svr;
  int port = 0;
  std::thread thread;
  FakeChatServer upstream;

  // Mutable so that the const accessors can lock it.
  mutable std::mutex mu;
  std::string username = "alice";
  std::string password = "wonderland";
  Json user;
  std::vector<RelayToken> tokens;
  bool whole_keys = false;
  // Membership alone decides validity: renew erases the refresh token it spends, and
  // expire_access_tokens and revoke_refresh_tokens clear these sets.
  std::set<std::string> access_tokens;   // valid
  std::set<std::string> refresh_tokens;  // valid
  // The latest refresh token issued, kept even after it has been revoked.
  std::string last_refresh;
  // One counter feeds both session tokens and trade numbers, so neither repeats within a relay.
  int64_t serial = 0;
  Json topup_info;
  std::optional<Json> pay_answer;
  std::vector<RelayOrder> orders;  // oldest first
  int64_t bonus_quota = 1000000;
  bool bonus_claimed = false;
  int64_t bonus_claimed_at = 0;
  // Keyed by the path without its query, since takeScripted looks up req.path.
  std::map<std::string, std::deque<Scripted>> scripted;
  std::vector<RecordedRequest> log;
  // Worker threads started by forward; only stop joins them.
  std::vector<std::thread> forwarders;
  bool stopped = false;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // The port is appended so that tokens from two relays differ: with serial 0 and port 8080,
  // issue("at-") gives "at-1-8080".
  std::string issue(const char* prefix) { return prefix + std::to_string(++serial) + "-" + std::to_string(port); }

  // Under mu: a fresh pair of tokens for the account.
  std::string newSession(httplib::Response& res) {
    // Each login or renewal issues a new pair, while earlier access tokens stay accepted until
    // expire_access_tokens. The cookie's path limits it to the refresh endpoint.
    std::string at = issue("at-");
    std::string rt = issue("rt-");
    access_tokens.insert(at);
    refresh_tokens.insert(rt);
    last_refresh = rt;
    res.set_header("Set-Cookie", std::string(kRelayRefreshCookie) + "=" + rt +
                                     "; Path=/api/user/auth; HttpOnly; SameSite=Strict");
    return at;
  }

  void record(const httplib::Request& req) {
    RecordedRequest rec = RecordRequest(req);
    // RecordRequest's path is replaced by the full target; count() strips the query again when
    // matching.
    rec.path = req.target;  // with the query, which the account calls use
    log.push_back(std::move(rec));
  }

  // Under mu: a scripted answer for this path, if one is queued.
  bool takeScripted(const httplib::Request& req, httplib::Response& res) {
    // The front entry answers, even before the auth checks in handle. An entry queued with times 0
    // or less still answers once, since the decrement reaches 0 or below and pops it afterwards.
    auto it = scripted.find(req.path);
    if (it == scripted.end() || it->second.empty()) return false;
    Scripted& s = it->second.front();
    res.status = s.status;
    res.set_content(s.body, s.content_type);
    if (--s.times <= 0) it->second.pop_front();
    return true;
  }

  const RelayToken* tokenByKey(const std::string& bearer_key) const {
    if (!bearer_key.starts_with("sk-")) return nullptr;
    std::string key = bearer_key.substr(3);
    for (const auto& t : tokens) {
      if (t.key == key) return &t;
    }
    return nullptr;
  }

  // The order matters: log, scripted answer, control, pay page, models, chat, then login and
  // refresh, which are the only /api/ calls that need no access token. The lock is held for the
  // whole call except the chat branch.
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu);
    record(req);
    if (takeScripted(req, res)) return;
    const std::string& p = req.path;

    if (p.starts_with("/__control/")) return control(req, res);
    if (p == "/pay/gateway") return payPage(req, res);
    if (p == "/v1/models" && req.method == "GET") return models(req, res);
    if (p == "/v1/chat/completions" && req.method == "POST") {
      const RelayToken* t = tokenByKey(bearer(req));
      if (t == nullptr || !usable(*t)) return reply(res, 401, openaiError("无效的令牌"));
      // forward waits for the upstream's reply head and locks mu itself to register its worker.
      // std::mutex is not recursive, so keeping it locked here would deadlock and would also stall
      // every other request.
      lock.unlock();
      return forward(req, res);
    }
    if (p == "/api/user/login" && req.method == "POST") return login(req, res);
    if (p == "/api/user/auth/refresh" && req.method == "POST") return renew(req, res);
    if (!p.starts_with("/api/")) return reply(res, 404, refusal("not found"));
    // Every route below this point needs an access token that is still in access_tokens.
    if (!access_tokens.contains(bearer(req))) return reply(res, 401, refusal("未登录或登录已过期"));

    if (p == "/api/user/self" && req.method == "GET") return reply(res, 200, envelope(user));
    if (p == "/api/token/" && req.method == "GET") return tokenList(res);
    if (p.starts_with("/api/token/") && p.ends_with("/key") && req.method == "POST") return tokenKey(p, res);
    if (p == "/api/user/welcome_bonus") return welcomeBonus(req, res);
    if (p == "/api/user/topup/info" && req.method == "GET") return reply(res, 200, envelope(topup_info));
    if (p == "/api/user/pay" && req.method == "POST") return pay(req, res);
    if (p == "/api/user/topup/self" && req.method == "GET") return orderList(res);
    reply(res, 404, refusal("not found"));
  }

  // A malformed body gets 400, while wrong credentials get a refusal with 200. access_expires_at
  // reports fifteen minutes ahead but is never enforced; only expire_access_tokens ends an access
  // token.
  void login(const httplib::Request& req, httplib::Response& res) {
    auto body = parse_json(req.body);
    if (!body || !body->is_object()) return reply(res, 400, refusal("无效的参数"));
    if (json_string(*body, "username") != username || json_string(*body, "password") != password) {
      return reply(res, 200, refusal("用户名或密码错误，或用户已被封禁"));
    }
    Json data = Json::object();
    data["access_token"] = newSession(res);
    data["token_type"] = "Bearer";
    data["access_expires_at"] = nowSeconds() + 900;
    data["user"] = user;
    reply(res, 200, envelope(std::move(data)));
  }

  // Origin must equal base() exactly and is checked before the cookie. The spent refresh token is
  // erased before the new pair is issued, so replaying it gives 401. The old access token stays
  // valid.
  void renew(const httplib::Request& req, httplib::Response& res) {
    std::string rt = cookieValue(req, kRelayRefreshCookie);
    if (req.get_header_value("Origin") != base()) return reply(res, 403, refusal("来源不被允许"));
    if (rt.empty() || !refresh_tokens.contains(rt)) return reply(res, 401, refusal("登录已过期"));
    refresh_tokens.erase(rt);
    Json data = Json::object();
    data["access_token"] = newSession(res);
    reply(res, 200, envelope(std::move(data)));
  }

  // Paging parameters in the query are ignored and every token is listed. Usage and quota fields
  // are fixed values; only id, name, key, status and expired_time come from the RelayToken.
  void tokenList(httplib::Response& res) {
    Json items = Json::array();
    for (const auto& t : tokens) {
      Json j = Json::object();
      j["id"] = t.id;
      j["name"] = t.name;
      j["key"] = whole_keys ? t.key : masked(t.key);
      j["status"] = t.status;
      j["group"] = "default";
      j["expired_time"] = t.expired_time;
      j["remain_quota"] = 0;
      j["unlimited_quota"] = true;
      j["used_quota"] = 0;
      j["accessed_time"] = 0;
      j["created_time"] = 1700000000;
      items.push_back(std::move(j));
    }
    Json data = Json::object();
    data["total"] = items.size();
    data["items"] = std::move(items);
    reply(res, 200, envelope(std::move(data)));
  }

  // The id is the text between the prefix and "/key", compared as decimal text: "/api/token/3/key"
  // gives "3". The key is returned without "sk-". An unknown id gets a refusal with status 200.
  void tokenKey(const std::string& p, httplib::Response& res) {
    std::string id = p.substr(std::string("/api/token/").size());
    id = id.substr(0, id.size() - std::string("/key").size());
    for (const auto& t : tokens) {
      if (std::to_string(t.id) == id) {
        Json data = Json::object();
        data["key"] = t.key;
        return reply(res, 200, envelope(std::move(data)));
      }
    }
    reply(res, 200, refusal("令牌不存在"));
  }

  // The bearer key must carry "sk-" before the stored key. A models_status other than 200 refuses
  // the key with that very status, even though the token itself is usable.
  void models(const httplib::Request& req, httplib::Response& res) {
    const RelayToken* t = tokenByKey(bearer(req));
    if (t == nullptr || !usable(*t)) return reply(res, 401, openaiError("无效的令牌"));
    if (t->models_status != 200) return reply(res, t->models_status, openaiError("该令牌无权访问模型列表"));
    Json data = Json::array();
    for (const auto& m : t->models) {
      Json row = Json::object();
      row["id"] = m;
      row["object"] = "model";
      row["owned_by"] = "relay";
      data.push_back(std::move(row));
    }
    Json j = Json::object();
    j["object"] = "list";
    j["data"] = std::move(data);
    reply(res, 200, j);
  }

  // expires_at stays 0 until the bonus is claimed. balance reads the live quota, so after a claim
  // it already includes the bonus.
  Json bonusJson() const {
    Json j = Json::object();
    j["claimed"] = bonus_claimed;
    j["claimed_at"] = bonus_claimed_at;
    // A bonus is good for thirty days from its claim, as relays grant it.
    constexpr int64_t kValidity = 30 * 86400;
    j["expires_at"] = bonus_claimed ? bonus_claimed_at + kValidity : 0;
    j["expired"] = false;
    j["quota"] = bonus_quota;
    j["balance"] = json_int(user, "quota");
    j["validity_seconds"] = kValidity;
    return j;
  }

  // Any method other than GET claims the bonus. A second claim is refused with 200 and leaves the
  // quota unchanged.
  void welcomeBonus(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") return reply(res, 200, envelope(bonusJson()));
    if (bonus_claimed) return reply(res, 200, refusal("欢迎奖励已经领取过了"));
    bonus_claimed = true;
    bonus_claimed_at = nowSeconds();
    user["quota"] = json_int(user, "quota") + bonus_quota;
    reply(res, 200, envelope(bonusJson()));
  }

  // A set pay_answer is returned for every request before any validation, and no order is created.
  // Otherwise the amount must be a JSON integer, so 10.5 or "10" is rejected, and payment_method
  // must match a type in topup_info's pay_methods. For example, 20 with "alipay" creates a pending
  // order "ORDER<n>" with money "20.00" and name "TUC20".
  void pay(const httplib::Request& req, httplib::Response& res) {
    if (pay_answer) return reply(res, 200, *pay_answer);
    auto body = parse_json(req.body);
    if (!body || !body->is_object() || !(*body)["amount"].is_number_integer()) {
      // The service reads the amount into an integer field.
      Json j = Json::object();
      j["message"] = "error";
      j["data"] = Json::object({{"message", "参数错误"}});
      return reply(res, 200, j);
    }
    int64_t amount = (*body)["amount"].get<int64_t>();
    std::string method = json_string(*body, "payment_method");
    bool offered = false;
    for (const auto& m : topup_info.value("pay_methods", Json::array())) {
      if (json_string(m, "type") == method) offered = true;
    }
    if (!offered) {
      Json j = Json::object();
      j["message"] = "error";
      j["data"] = Json::object({{"message", "不支持的支付方式"}});
      return reply(res, 200, j);
    }
    RelayOrder o;
    o.trade_no = "ORDER" + std::to_string(++serial);
    o.amount = static_cast<double>(amount);
    o.money = static_cast<double>(amount);
    orders.push_back(o);
    Json data = Json::object();
    data["out_trade_no"] = o.trade_no;
    data["trade_no"] = o.trade_no;
    data["money"] = money2(o.money);
    data["name"] = "TUC" + std::to_string(amount);
    data["type"] = method;
    data["sign"] = "fake-signature";
    Json j = Json::object();
    j["message"] = "success";
    j["data"] = std::move(data);
    j["url"] = base() + "/pay/gateway";
    j["success"] = true;
    reply(res, 200, j);
  }

  // Newest first and at most 20 items, while total counts every order.
  void orderList(httplib::Response& res) {
    Json items = Json::array();
    for (auto it = orders.rbegin(); it != orders.rend() && items.size() < 20; ++it) {
      Json j = Json::object();
      j["trade_no"] = it->trade_no;
      j["amount"] = it->amount;
      j["money"] = it->money;
      j["status"] = it->status;
      items.push_back(std::move(j));
    }
    Json data = Json::object();
    data["total"] = orders.size();
    data["items"] = std::move(items);
    reply(res, 200, envelope(std::move(data)));
  }

  // The page shows whatever out_trade_no is in the query and does not look the order up.
  void payPage(const httplib::Request& req, httplib::Response& res) {
    std::string trade = req.get_param_value("out_trade_no");
    res.set_content("<!doctype html><html><head><title>支付网关（测试）</title></head><body><p>订单 " + trade +
                        "</p></body></html>",
                    "text/html; charset=utf-8");
  }

  // Under mu.
  bool markPaid(const std::string& trade_no, const std::string& status) {
    // Credit is added only when the status changes, so repeating the same status returns true
    // without crediting twice, while switching to a different status credits again. The amount is
    // truncated first: 12.7 credits 12 × 500000. With duplicate trade numbers only the first order
    // is touched.
    for (auto& o : orders) {
      if (o.trade_no != trade_no) continue;
      if (o.status != status) {
        o.status = status;
        user["quota"] = json_int(user, "quota") + static_cast<int64_t>(o.amount) * kCreditPerUnit;
      }
      return true;
    }
    return false;
  }

  // The trade number must be non-empty text between prefix and suffix:
  // "/__control/orders/ORDER3/paid" gives "ORDER3". The status set is always "success".
  void control(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view kPrefix = "/__control/orders/", kSuffix = "/paid";
    const std::string& p = req.path;
    if (req.method != "POST" || !p.starts_with(kPrefix) || !p.ends_with(kSuffix) ||
        p.size() <= kPrefix.size() + kSuffix.size()) {
      return reply(res, 404, refusal("not found"));
    }
    std::string trade = p.substr(kPrefix.size(), p.size() - kPrefix.size() - kSuffix.size());
    if (!markPaid(trade, "success")) return reply(res, 404, refusal("订单不存在"));
    reply(res, 200, Json::object({{"ok", true}}));
  }

  // Passes a chat request on to the upstream server and streams its reply
  // back as it arrives, status and content type included.
  void forward(const httplib::Request& req, httplib::Response& res) {
    // The Pipe is shared with the worker and with the content provider, so it outlives whichever
    // side finishes first. Only the Authorization, Content-Type and Accept headers are passed
    // upstream.
    auto pipe = std::make_shared<Pipe>();
    httplib::Headers headers;
    for (const auto& [k, v] : req.headers) {
      if (iequals(k, "Authorization") || iequals(k, "Content-Type") || iequals(k, "Accept")) headers.emplace(k, v);
    }
    std::string origin = upstream.origin();
    std::string body = req.body;
    {
      std::lock_guard lock(mu);
      // After stop has set stopped and taken the forwarders list, a new worker would never be
      // joined, so the request is refused instead.
      if (stopped) return reply(res, 503, openaiError("relay stopping"));
      forwarders.emplace_back([pipe, origin, headers, body] {
        httplib::Client cli(origin);
        cli.set_read_timeout(300, 0);
        httplib::Request up;
        up.method = "POST";
        up.path = "/v1/chat/completions";
        up.headers = headers;
        up.body = body;
        // Fires when the upstream's status and headers arrive, releasing the wait for head below
        // before any body has come.
        up.response_handler = [pipe](const httplib::Response& r) {
          std::lock_guard l(pipe->mu);
          pipe->status = r.status;
          pipe->content_type = r.get_header_value("Content-Type");
          pipe->head = true;
          pipe->cv.notify_all();
          return true;
        };
        up.content_receiver = [pipe](const char* data, size_t n, uint64_t, uint64_t) {
          std::lock_guard l(pipe->mu);
          pipe->pieces.emplace_back(data, n);
          pipe->cv.notify_all();
          return true;
        };
        httplib::Response r;
        httplib::Error err = httplib::Error::Success;
        cli.send(up, r, err);
        // Runs whether send succeeded or failed. Setting head here keeps the wait below from
        // hanging when the upstream is unreachable, in which case the client sees status 502.
        std::lock_guard l(pipe->mu);
        pipe->head = true;
        pipe->done = true;
        pipe->cv.notify_all();
      });
    }
    std::unique_lock l(pipe->mu);
    pipe->cv.wait(l, [&] { return pipe->head; });
    res.status = pipe->status;
    // An upstream reply without a Content-Type header is labelled as JSON.
    std::string type = pipe->content_type.empty() ? "application/json" : pipe->content_type;
    l.unlock();
    // Each call waits for a chunk or the end, then drains the queue with the lock released during
    // every write. A failed write returns false and ends the response. sink.done() is called only
    // once done is set and the queue is empty; otherwise httplib calls the provider again.
    res.set_chunked_content_provider(type, [pipe](size_t, httplib::DataSink& sink) {
      std::unique_lock l(pipe->mu);
      pipe->cv.wait(l, [&] { return pipe->done || !pipe->pieces.empty(); });
      while (!pipe->pieces.empty()) {
        std::string piece = std::move(pipe->pieces.front());
        pipe->pieces.pop_front();
        l.unlock();
        if (!sink.write(piece.data(), piece.size())) return false;
        l.lock();
      }
      if (pipe->done) sink.done();
      return true;
    });
  }
};

// The handler lambda holds a raw State pointer. That is valid because state_ lives as long as this
// object and the destructor stops the server before it goes.
FakeAccountRelay::FakeAccountRelay(int port) : state_(std::make_shared<State>()) {
  auto* s = state_.get();
  s->user = Json::object({{"id", 1},
                          {"username", s->username},
                          {"display_name", "Alice"},
                          {"email", "alice@example.test"},
                          {"role", 1},
                          {"status", 1},
                          {"group", "default"},
                          {"quota", 2500000},
                          {"used_quota", 120000},
                          {"request_count", 42},
                          {"aff_code", "AFF1"},
                          {"aff_count", 0}});
  s->topup_info = Json::object(
      {{"amount_options", Json::array({10, 20, 50, 100})},
       {"min_topup", 1},
       {"pay_methods", Json::array({Json::object({{"name", "支付宝"}, {"type", "alipay"}, {"icon", ""}, {"min_topup", ""}}),
                                    Json::object({{"name", "银行转账"}, {"type", "bank"}, {"icon", ""}, {"min_topup", "100"}})})},
       {"enable_online_topup", true},
       {"enable_redemption", true},
       {"payment_compliance_confirmed", true}});
  s->upstream.set_default(FakeReply::text("你好，这是中转站的测试回复。"));

  auto h = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->svr.Get(".*", h);
  s->svr.Post(".*", h);
  s->svr.Put(".*", h);
  s->svr.Delete(".*", h);
  s->svr.set_keep_alive_timeout(2);
  // Each streaming chat response occupies a pool thread until the upstream finishes, so the pool
  // bounds the number of concurrent chats.
  s->svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  if (port == 0) {
    s->port = s->svr.bind_to_any_port("127.0.0.1");
  } else if (s->svr.bind_to_port("127.0.0.1", port)) {
    s->port = port;
  }
  // A failed bind leaves port at 0, and bind_to_any_port signals failure with a non-positive
  // value, so either case aborts the test process.
  if (s->port <= 0) {
    std::fprintf(stderr, "fake account relay: cannot bind 127.0.0.1:%d\n", port);
    std::abort();
  }
  s->thread = std::thread([s] { s->svr.listen_after_bind(); });
  while (!s->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountRelay::~FakeAccountRelay() { stop(); }

// Idempotent through the stopped flag, which also makes forward refuse new workers, so the list
// swapped out below cannot grow afterwards.
void FakeAccountRelay::stop() {
  std::vector<std::thread> forwarders;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  // The upstream first: its stalled replies end, so the forwarders and the
  // relay's answers draining them end too.
  state_->upstream.stop();
  {
    // Swapped under the lock so that the joins below run without mu, which the handlers still
    // draining may need.
    std::lock_guard lock(state_->mu);
    forwarders.swap(state_->forwarders);
  }
  for (auto& t : forwarders) t.join();
  state_->svr.stop();
  if (state_->thread.joinable()) {
    ShutdownServerConnections(state_->port);
    state_->thread.join();
  }
}

std::string FakeAccountRelay::base_url() const { return state_->base(); }
std::string FakeAccountRelay::chat_base_url() const { return base_url() + "/v1"; }
int FakeAccountRelay::port() const { return state_->port; }

// The user record's username is updated too, so /api/user/self matches the new login. Sessions
// already issued stay valid.
void FakeAccountRelay::set_login(std::string username, std::string password) {
  std::lock_guard lock(state_->mu);
  state_->user["username"] = username;
  state_->username = std::move(username);
  state_->password = std::move(password);
}

std::string FakeAccountRelay::username() const {
  std::lock_guard lock(state_->mu);
  return state_->username;
}

std::string FakeAccountRelay::password() const {
  std::lock_guard lock(state_->mu);
  return state_->password;
}

Json FakeAccountRelay::user() const {
  std::lock_guard lock(state_->mu);
  return state_->user;
}

void FakeAccountRelay::set_quota(int64_t quota) {
  std::lock_guard lock(state_->mu);
  state_->user["quota"] = quota;
}

// The whole list is replaced. Keys are looked up on every request, so the change applies from the
// next request on.
void FakeAccountRelay::set_tokens(std::vector<RelayToken> tokens) {
  std::lock_guard lock(state_->mu);
  state_->tokens = std::move(tokens);
}

void FakeAccountRelay::list_whole_keys(bool whole) {
  std::lock_guard lock(state_->mu);
  state_->whole_keys = whole;
}

// Refresh tokens survive this, so a client can still renew and get a fresh access token.
void FakeAccountRelay::expire_access_tokens() {
  std::lock_guard lock(state_->mu);
  state_->access_tokens.clear();
}

void FakeAccountRelay::revoke_refresh_tokens() {
  std::lock_guard lock(state_->mu);
  state_->refresh_tokens.clear();
}

std::string FakeAccountRelay::current_refresh_token() const {
  std::lock_guard lock(state_->mu);
  return state_->last_refresh;
}

void FakeAccountRelay::set_topup_info(Json data) {
  std::lock_guard lock(state_->mu);
  state_->topup_info = std::move(data);
}

void FakeAccountRelay::set_pay_answer(Json answer) {
  std::lock_guard lock(state_->mu);
  state_->pay_answer = std::move(answer);
}

// The trade number is not checked for duplicates; markPaid acts on the first matching order.
void FakeAccountRelay::add_order(RelayOrder order) {
  std::lock_guard lock(state_->mu);
  state_->orders.push_back(std::move(order));
}

bool FakeAccountRelay::mark_paid(const std::string& trade_no, const std::string& status) {
  std::lock_guard lock(state_->mu);
  return state_->markPaid(trade_no, status);
}

std::vector<RelayOrder> FakeAccountRelay::orders() const {
  std::lock_guard lock(state_->mu);
  return state_->orders;
}

// Marking it claimed here leaves claimed_at unchanged, so expires_at is computed from the earlier
// claim time, or from 0.
void FakeAccountRelay::set_welcome_bonus(int64_t quota, bool claimed) {
  std::lock_guard lock(state_->mu);
  state_->bonus_quota = quota;
  state_->bonus_claimed = claimed;
}

FakeChatServer& FakeAccountRelay::upstream() { return state_->upstream; }

// The entry queues behind earlier ones for the same path and answers only after they are used up.
void FakeAccountRelay::script(const std::string& path, int status, std::string body, int times,
                              std::string content_type) {
  std::lock_guard lock(state_->mu);
  state_->scripted[path].push_back(Scripted{status, std::move(body), std::move(content_type), times});
}

void FakeAccountRelay::rate_limit(const std::string& path, int times) {
  script(path, 429, "Too Many Requests", times, "text/plain");
}

std::vector<RecordedRequest> FakeAccountRelay::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

// The recorded target's query is cut at '?', so "/api/token/?p=0&size=100" counts as
// "/api/token/".
std::size_t FakeAccountRelay::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::size_t n = 0;
  for (const auto& r : state_->log) {
    std::string_view p = r.path;
    p = p.substr(0, p.find('?'));
    if (r.method == method && p == path) ++n;
  }
  return n;
}

// Only the log is cleared; queued scripted answers stay.
void FakeAccountRelay::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

}  // namespace quorrin::test
