// An in-process fake of the account service (a relay that sells model
// access) for tests: cpp-httplib on 127.0.0.1, speaking the service's
// protocol over loopback.
//
//   POST /api/user/login            {username, password} -> access token,
//                                   refresh cookie "new_api_refresh"
//   POST /api/user/auth/refresh     cookie + Origin -> a new access token and
//                                   a new refresh cookie (the old one dies)
//   GET  /api/user/self             the user record
//   GET  /api/token/?p=0&size=100   the tokens, keys masked (or whole)
//   POST /api/token/<id>/key        a token's key (without "sk-")
//   GET/POST /api/user/welcome_bonus
//   GET  /api/user/topup/info       amounts and payment methods
//   POST /api/user/pay              a new pending order and its pay address
//   GET  /api/user/topup/self?...   the 20 most recent orders
//   GET  /pay/gateway?...           a stand-in payment page
//   GET  /v1/models                 the models of the bearer key
//   POST /v1/chat/completions       checks the key, then passes the request
//                                   on to upstream() and streams its reply
//   POST /__control/orders/<trade_no>/paid   marks an order paid (tests)
//
// Every call under /api/ but login and renewal needs "Authorization: Bearer
// <access token>" with a token that is still valid (else 401). Scripted
// answers (script()) take precedence over the protocol, for failures and
// 429s. Every request is recorded. All members are thread-safe.
//
//   FakeAccountRelay relay;
//   relay.set_tokens({{.id = 1, .name = "main", .key = "abc123", .models = {"m1"}}});
//   auto client = account::NewAccountClient(relay.base_url());
//   client->Login(ctx, relay.username(), relay.password());
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_chat_server.hpp"
#include "util/json.hpp"

namespace quorrin::test {

struct RelayToken {
  int64_t id = 0;
  std::string name;
  std::string key;                  // as the service stores it, without "sk-"
  int status = 1;                   // 1 = enabled
  int64_t expired_time = -1;        // Unix seconds; -1 = never
  std::vector<std::string> models;  // what /v1/models lists for the key
  int models_status = 200;          // another status: /v1/models refuses the key
};

struct RelayOrder {
  std::string trade_no;
  double amount = 0;
  double money = 0;
  std::string status = "pending";  // the service's own text
};

class FakeAccountRelay {
 public:
  // Listens on 127.0.0.1:`port` (0: an ephemeral port). One account
  // ("alice" / "wonderland") without tokens, an unclaimed welcome bonus
  // and two payment methods (alipay online, bank manual).
  explicit FakeAccountRelay(int port = 0);
  ~FakeAccountRelay();
  FakeAccountRelay(const FakeAccountRelay&) = delete;
  FakeAccountRelay& operator=(const FakeAccountRelay&) = delete;

  std::string base_url() const;       // "http://127.0.0.1:<port>"
  std::string chat_base_url() const;  // base_url() + "/v1"
  int port() const;

  // ---- The account ------------------------------------------------------
  void set_login(std::string username, std::string password);
  std::string username() const;
  std::string password() const;
  Json user() const;  // the record /api/user/self answers
  void set_quota(int64_t quota);
  void set_tokens(std::vector<RelayToken> tokens);
  // Whether the token list shows whole keys (as some relays do) instead of
  // masked ones (the default).
  void list_whole_keys(bool whole);
  // Every access token issued so far is refused from now on (401).
  void expire_access_tokens();
  // Every refresh token issued so far is refused from now on.
  void revoke_refresh_tokens();
  std::string current_refresh_token() const;  // the one the last login or renewal set

  // ---- Top-up and welcome bonus -----------------------------------------
  void set_topup_info(Json data);     // the data of /api/user/topup/info
  void set_pay_answer(Json answer);   // replaces the generated answer of /api/user/pay
  void add_order(RelayOrder order);
  // Marks the order paid (status text `status`) and adds its credit to the
  // user's quota; false for an unknown order.
  bool mark_paid(const std::string& trade_no, const std::string& status = "success");
  std::vector<RelayOrder> orders() const;
  void set_welcome_bonus(int64_t quota, bool claimed = false);

  // ---- Chat ---------------------------------------------------------------
  // The model server behind /v1/chat/completions (script its replies there).
  FakeChatServer& upstream();

  // ---- Scripted answers and the log -------------------------------------
  // The next `times` requests whose path (without query) is `path` get this
  // answer instead of the protocol's.
  void script(const std::string& path, int status, std::string body, int times = 1,
              std::string content_type = "application/json");
  // The next `times` requests to `path` answer 429 with a body that is not
  // an envelope.
  void rate_limit(const std::string& path, int times = 1);

  std::vector<RecordedRequest> requests() const;  // path with its query
  // Requests with this method whose path (without query) is `path`.
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  void stop();

  struct State;  // implementation detail

 private:
  std::shared_ptr<State> state_;
};

// The refresh cookie the relay sets.
inline constexpr const char* kRelayRefreshCookie = "new_api_refresh";

}  // namespace quorrin::test
