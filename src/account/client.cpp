/*
 * Sends the account service's HTTP calls and turns their {success, message, data} envelopes into
 * results or errors. request builds each call from the guarded base URL and access token,
 * callEnvelope sends it and decodes the envelope through decodeEnvelope with a reader supplied by
 * the caller, and call, Login, Tokens and TokenKey are built on it. On a 401, Self and postJSON go
 * through renewAfter, which runs refreshAccessToken under renew_mu_. mu_ guards base_url_, token_
 * and refresh_ and is held only while they are copied or replaced, never across a network
 * exchange.
 */
#include "account/client.hpp"

#include <fmt/format.h>

#include "account/nodes.hpp"
#include "account/transport.hpp"
#include "account/urls.hpp"
#include "util/fields.hpp"
#include "util/strings.hpp"

namespace quorrin::account {

// A sentinel, so Self can recognise it with is() however the error travels back.
const Error ErrSessionExpired = Error::sentinel("登录已失效，请重新登录");

namespace {

// The envelope of every answer; `read_data` decodes its data when present.
Status decodeEnvelope(const std::string& body, bool& success, std::string& message,
                      const std::function<Status(const Json&)>& read_data) {
  // A body that is not JSON fails here before any field is read, and callEnvelope then maps the
  // outcome by status alone.
  TRY_ASSIGN(Json j, parse_json(body));
  TRY(Fields(j).boolean("success", success).str("message", message).status());
  // A missing or null data member leaves read_data uncalled, so the caller's outputs keep their
  // defaults; Login then meets an empty access token and refuses it.
  if (j.is_object()) {
    if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
      if (Status st = read_data(*it); !st) return fail(Error::wrap("\"data\"", st.error()));
    }
  }
  return {};
}

}  // namespace

// A null `http` gets a client of its own; the base URL goes through SetBaseURL's trimming and
// default rule.
AccountClient::AccountClient(std::string_view base_url, std::shared_ptr<net::HttpClient> http)
    : http_(http ? std::move(http) : net::NewHttpClient()) {
  SetBaseURL(base_url);
}

std::shared_ptr<AccountClient> NewAccountClient(std::string_view base_url) {
  return std::make_shared<AccountClient>(base_url);
}

void AccountClient::SetBaseURL(std::string_view url) {
  std::string base = TrimBaseURL(url);
  // A blank URL stands for the primary node, so the client always has a base to build requests on.
  if (base.empty()) base = TrimBaseURL(DefaultAccountBaseURL());
  std::lock_guard lock(mu_);
  base_url_ = std::move(base);
}

std::string AccountClient::BaseURL() const {
  std::lock_guard lock(mu_);
  return base_url_;
}

std::string AccountClient::ChatBaseURL() const { return BaseURL() + "/v1"; }

void AccountClient::SetToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

std::string AccountClient::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

void AccountClient::SetRefreshToken(std::string token) {
  std::lock_guard lock(mu_);
  refresh_ = std::move(token);
}

std::string AccountClient::RefreshToken() const {
  std::lock_guard lock(mu_);
  return refresh_;
}

// URL and bearer token are read under one lock, so a request never pairs one base or token with
// another; with no token set, no Authorization header is sent.
net::Request AccountClient::request(std::string_view method, const std::string& path) const {
  std::lock_guard lock(mu_);
  net::Request req;
  req.method = std::string(method);
  req.url = base_url_ + path;
  req.headers.emplace_back("Accept", "application/json");
  if (!token_.empty()) req.headers.emplace_back("Authorization", "Bearer " + token_);
  req.timeout = kAccountCallTimeout;
  req.connect_timeout = kConnectTimeout;
  return req;
}

Status AccountClient::callEnvelope(const ContextPtr& ctx, std::string_view method, const std::string& path,
                                   const Json* body, const std::function<Status(const Json&)>& read_data,
                                   std::vector<net::Cookie>* cookies) {
  net::Request req = request(method, path);
  if (body != nullptr) {
    req.body = dump_json(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  TRY(CheckRequestURL(req.url));
  auto answer = http_->Fetch(ctx, req, kMaxAnswer);
  // The base URL is read again for the text; the path and the token stay out of the error.
  if (!answer) return fail(ExchangeError(BaseURL(), answer.error()));
  // Cookies are handed back before the status is examined, once any answer arrived.
  if (cookies != nullptr) *cookies = answer->head.cookies;
  int status = answer->head.status;
  // A 401 is decided before the body is decoded, so no envelope text can hide an expired session.
  if (status == 401) return fail(ErrSessionExpired);

  bool success = false;
  std::string message;
  // Decoding runs for every other status, so a failure envelope's message wins over the status: a
  // 500 whose envelope says "quota exceeded" yields that text.
  Status decoded = decodeEnvelope(answer->body, success, message, read_data);
  if (decoded) {
    if (success) return {};
    // A blank or whitespace-only message falls through to the status mapping below.
    if (std::string m = trim(message); !m.empty()) return fail(Error(m));
  }
  if (status == 429) return fail(ErrRateLimited);
  // At 200, an undecodable body reports why decoding failed; a decodable failure without a message
  // gets the generic text.
  if (status == 200) {
    if (!decoded) return fail(Error::wrap(fmt::format("{} 响应无法解析（接口结构可能已变化）", path), decoded.error()));
    return fail(fmt::format("unexpected response from {}", path));
  }
  return fail(fmt::format("{} 请求失败 (HTTP {})", path, status));
}

// Without such a cookie the refresh token already held is kept.
void AccountClient::captureRefresh(const std::vector<net::Cookie>& cookies) {
  if (auto v = net::FindCookie(cookies, kRefreshCookie)) SetRefreshToken(*v);
}

// The base and refresh token are copied under mu_ and the lock released before the exchange, so
// other calls are not blocked by the network.
Status AccountClient::refreshAccessToken(const ContextPtr& ctx) {
  std::string base, refresh;
  {
    std::lock_guard lock(mu_);
    base = base_url_;
    refresh = refresh_;
  }
  // Without a refresh token no request is sent.
  if (refresh.empty()) return fail(ErrSessionExpired);

  net::Request req;
  req.method = "POST";
  req.url = base + "/api/user/auth/refresh";
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Origin", base);
  // The refresh token travels only as a cookie; request() is not used, so no bearer token is sent.
  req.cookies.push_back(net::Cookie{kRefreshCookie, refresh});
  req.timeout = kAccountCallTimeout;
  req.connect_timeout = kConnectTimeout;
  TRY(CheckRequestURL(req.url));
  auto answer = http_->Fetch(ctx, req, kMaxSmallAnswer);
  if (!answer) return fail(ExchangeError(base, answer.error()));

  int status = answer->head.status;
  // Only a 200 is decoded; other statuses map straight to errors below.
  if (status == 200) {
    bool success = false;
    std::string message, access;
    Status decoded = decodeEnvelope(answer->body, success, message,
                                    [&](const Json& d) { return Fields(d).str("access_token", access).status(); });
    if (!decoded) return fail(Error::wrapped("刷新登录状态的响应格式无法解析", decoded.error()));
    // A successful envelope with a blank access token counts as a failed renewal.
    if (!success || trim(access).empty()) {
      if (std::string m = trim(message); !m.empty()) return fail(Error(m));
      return fail(ErrSessionExpired);
    }
    // Access and refresh tokens change under one lock, so another thread sees both old or both
    // new.
    std::lock_guard lock(mu_);
    token_ = access;
    // When the service did not send a new refresh cookie, the current refresh token stays.
    if (auto v = net::FindCookie(answer->head.cookies, kRefreshCookie)) refresh_ = *v;
    return {};
  }
  if (status == 401 || status == 403) return fail(ErrSessionExpired);
  if (status == 429) return fail(ErrRateLimited);
  return fail(fmt::format("刷新登录状态失败 (HTTP {})", status));
}

Status AccountClient::renewAfter(const ContextPtr& ctx, const std::string& rejected) {
  // One renewal at a time: the service may rotate the refresh token, so a
  // second renewal with the old one would end the login. A caller whose
  // token was already replaced while it waited simply uses the new one.
  std::lock_guard lock(renew_mu_);
  if (Token() != rejected) return {};
  return refreshAccessToken(ctx);
}

Result<AccountUser> AccountClient::Login(const ContextPtr& ctx, const std::string& username,
                                         const std::string& password) {
  Json body = Json::object();
  body["password"] = password;
  body["username"] = username;
  std::string access, token_type;
  int64_t expires_at = 0;
  AccountUser user;
  std::vector<net::Cookie> cookies;
  TRY(callEnvelope(
      ctx, "POST", "/api/user/login", &body,
      [&](const Json& d) {
        return Fields(d)
            .str("access_token", access)
            .str("token_type", token_type)
            .integer("access_expires_at", expires_at)
            .object("user", [&](const Json& u) { return ReadRecord(u, user); })
            .status();
      },
      &cookies));
  // Checked before any state changes, so a useless answer leaves the stored tokens as they were.
  if (trim(access).empty()) return fail("登录成功但服务端未返回 access_token");
  SetToken(access);
  captureRefresh(cookies);
  return user;
}

Result<AccountUser> AccountClient::Self(const ContextPtr& ctx) {
  // The token is read before the call, so renewAfter can tell whether another thread already
  // replaced it.
  std::string used = Token();
  auto user = call<AccountUser>(ctx, "GET", "/api/user/self", ReadRecord<AccountUser>);
  // Success, any error other than an expired session, or no refresh token to renew with: the first
  // answer stands.
  if (user || !user.error().is(ErrSessionExpired) || RefreshToken().empty()) return user;
  TRY(renewAfter(ctx, used));
  // The retry is not renewed again, so at most one renewal happens per call.
  return call<AccountUser>(ctx, "GET", "/api/user/self", ReadRecord<AccountUser>);
}

Result<std::vector<ApiToken>> AccountClient::Tokens(const ContextPtr& ctx) {
  std::vector<ApiToken> items;
  int64_t total = 0;
  // An item that fails ReadRecord returns its error to the list reader, so one bad key fails the
  // whole list.
  TRY(callEnvelope(ctx, "GET", "/api/token/?p=0&size=100", nullptr, [&](const Json& d) {
    return Fields(d)
        .list("items",
              [&](const Json& item) -> Status {
                ApiToken t;
                TRY(ReadRecord(item, t));
                items.push_back(std::move(t));
                return Status{};
              })
        .integer("total", total)
        .status();
  }));
  return items;
}

Result<std::string> AccountClient::TokenKey(const ContextPtr& ctx, int64_t id) {
  std::string key;
  TRY(callEnvelope(ctx, "POST", fmt::format("/api/token/{}/key", id), nullptr,
                   [&](const Json& d) { return Fields(d).str("key", key).status(); }));
  // A successful envelope without a usable key is refused rather than returning an empty string.
  if (trim(key).empty()) return fail("服务端未返回密钥内容");
  return key;
}

Result<std::vector<std::string>> AccountClient::Models(const ContextPtr& ctx, const std::string& key) {
  // The key is normalised by FetchModels, so a key stored without "sk-" still works.
  return FetchModels(ctx, ChatBaseURL(), key);
}

Result<net::Response> AccountClient::postJSON(const ContextPtr& ctx, const std::string& path, const Json& body,
                                              std::size_t max_body) {
  // A lambda, so the retry rebuilds the request and picks up the renewed token through request().
  auto build = [&] {
    net::Request req = request("POST", path);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = dump_json(body);
    return req;
  };
  net::Request req = build();
  TRY(CheckRequestURL(req.url));
  std::string used = Token();
  TRY_ASSIGN(net::Response answer, http_->Fetch(ctx, req, max_body));
  // Any status other than 401 goes back unread; the caller interprets the body.
  if (answer.head.status != 401) return answer;
  TRY(renewAfter(ctx, used));
  // The second answer is returned whatever its status, with no further renewal.
  return http_->Fetch(ctx, build(), max_body);
}

}  // namespace quorrin::account
