// The account service's client: login and access-token renewal through a
// refresh cookie, the user record, the account's API keys and their model
// lists (llm/models.hpp), and the top-up and welcome-bonus calls.
//
// Every answer of the service is an envelope {success, message, data}; the
// authorised call (call<T>) sends the access token, reads at most 4 MiB and
// maps the outcome:
//   401                                  -> ErrSessionExpired
//   envelope decoded, success            -> data, whatever the status
//   envelope decoded, failure + message  -> the message as the error text
//   429                                  -> ErrRateLimited
//   200 undecodable                      -> "<path> 响应无法解析（接口结构可能已变化）: <why>"
//   200 failure without message          -> "unexpected response from <path>"
//   any other status                     -> "<path> 请求失败 (HTTP <n>)"
//   network failure                      -> "connect to <base URL> failed: <why>"
// Only Self and postJSON renew an expired access token by themselves.
//
// Every call ends with the caller's context (cancellation or deadline) and
// after at most 45 seconds (model lists: 30 seconds).
//
// Thread-safety: a client may be used from several threads at once; its
// base URL and tokens are guarded, so a renewal on one thread and a call on
// another see either the old or the new token. Tokens are never written to
// an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/records.hpp"
#include "llm/models.hpp"
#include "net/http.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::account {

// "登录已失效，请重新登录": the login can no longer be used or renewed.
extern const Error ErrSessionExpired;
// "请求过于频繁，请稍后再试": the service answered 429; the same error as a
// model list's.
inline const Error& ErrRateLimited = llm::ErrRateLimited;

inline constexpr std::chrono::seconds kAccountCallTimeout{45};
inline constexpr std::size_t kMaxAnswer = 4u << 20;     // envelope answers
inline constexpr std::size_t kMaxSmallAnswer = 1u << 20;  // renewal and payment answers

// The name of the cookie that carries the refresh token.
inline constexpr const char* kRefreshCookie = "new_api_refresh";

class AccountClient {
 public:
  // `base_url` as SetBaseURL takes it. `http` defaults to a client of its
  // own (keep-alive 30 s, at most 100 idle connections kept 90 s).
  explicit AccountClient(std::string_view base_url, std::shared_ptr<net::HttpClient> http = nullptr);

  // Blanks trimmed; empty means DefaultAccountBaseURL(); trailing "/" dropped.
  void SetBaseURL(std::string_view url);
  std::string BaseURL() const;
  std::string ChatBaseURL() const;  // BaseURL() + "/v1"
  void SetToken(std::string token);
  std::string Token() const;
  void SetRefreshToken(std::string token);
  std::string RefreshToken() const;

  // POST /api/user/login; stores the access token and the refresh cookie.
  Result<AccountUser> Login(const ContextPtr& ctx, const std::string& username, const std::string& password);
  // GET /api/user/self, renewing the access token once on a 401 when a
  // refresh token is held.
  Result<AccountUser> Self(const ContextPtr& ctx);
  // The first page (at most 100) of the account's API keys.
  Result<std::vector<ApiToken>> Tokens(const ContextPtr& ctx);
  // The key of token `id` as the service stores it (maybe without "sk-").
  Result<std::string> TokenKey(const ContextPtr& ctx, int64_t id);
  // FetchModels(ctx, ChatBaseURL(), key).
  Result<std::vector<std::string>> Models(const ContextPtr& ctx, const std::string& key);

  // Top-up and welcome bonus.
  Result<account::TopUpInfo> TopUpInfo(const ContextPtr& ctx);
  // A new order at the gateway of `method` (a payment method's type).
  Result<TopUpOrder> RequestTopUp(const ContextPtr& ctx, double amount, const std::string& method);
  // The state of order `trade_no` among the 20 most recent orders; an order
  // not listed counts as "pending".
  Result<TopUpOrder> TopUpStatus(const ContextPtr& ctx, const std::string& trade_no);
  Result<account::WelcomeBonus> WelcomeBonus(const ContextPtr& ctx);
  Result<account::WelcomeBonus> ClaimWelcomeBonus(const ContextPtr& ctx);

  // ---- The call machinery (used by the calls above; public for tests) ----

  // Renews the access token with the refresh cookie (POST
  // /api/user/auth/refresh, cookie and Origin only, no Authorization).
  Status refreshAccessToken(const ContextPtr& ctx);

  // The authorised call: `read_data` decodes the envelope's data. With
  // `cookies`, the answer's cookies are stored there whatever the outcome
  // once an answer arrived.
  Status callEnvelope(const ContextPtr& ctx, std::string_view method, const std::string& path, const Json* body,
                      const std::function<Status(const Json&)>& read_data,
                      std::vector<net::Cookie>* cookies = nullptr);

  // The same, generic over the data record `T` and its decoder.
  template <typename T>
  Result<T> call(const ContextPtr& ctx, std::string_view method, const std::string& path,
                 Status (*decode)(const Json&, T&), const Json* body = nullptr,
                 std::vector<net::Cookie>* cookies = nullptr) {
    T data{};
    TRY(callEnvelope(ctx, method, path, body, [&](const Json& j) { return decode(j, data); }, cookies));
    return data;
  }

  // The first cookie "new_api_refresh" with a value becomes the refresh token.
  void captureRefresh(const std::vector<net::Cookie>& cookies);

  // POST of `body` as JSON with the bearer token; on a 401 the token is
  // renewed once and the request sent again, whose answer is returned
  // whatever its status. The body is read up to `max_body` bytes. Transport
  // failures are returned as the HTTP layer reports them.
  Result<net::Response> postJSON(const ContextPtr& ctx, const std::string& path, const Json& body,
                                 std::size_t max_body = kMaxSmallAnswer);

 private:
  // A request for base URL + path with Accept, the bearer token when one
  // is set, and the call time-outs.
  net::Request request(std::string_view method, const std::string& path) const;
  // Renews the access token unless it is no longer `rejected` (another
  // thread renewed it meanwhile).
  Status renewAfter(const ContextPtr& ctx, const std::string& rejected);

  std::shared_ptr<net::HttpClient> http_;
  std::mutex renew_mu_;  // held across a renewal exchange; taken before mu_
  mutable std::mutex mu_;
  std::string base_url_;
  std::string token_;
  std::string refresh_;
};

// A client on `base_url` (see AccountClient::SetBaseURL).
std::shared_ptr<AccountClient> NewAccountClient(std::string_view base_url);

// llm::ListModels with the key made into a secret key by NormalizeKey,
// as the account's keys and the providers' keys entered beside them are.
Result<std::vector<std::string>> FetchModels(const ContextPtr& ctx, std::string_view chat_base_url,
                                             std::string_view key);

// Blanks trimmed; a non-empty key without the "sk-" prefix gets it.
std::string NormalizeKey(std::string_view key);

}  // namespace quorrin::account
