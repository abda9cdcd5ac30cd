// The account client against the fake relay over loopback: login and the
// refresh cookie, renewal, the envelope rules, keys, and transport failures.
#include "account/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "account/nodes.hpp"
#include "support/fake_account_relay.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::account {
namespace {

using test::FakeAccountRelay;
using test::RelayToken;

// A new fixture is built for each test, and with it a new fake relay with fresh tokens and an
// empty request log.
class ClientTest : public ::testing::Test {
 protected:
  ContextPtr ctx = Context::background();
  FakeAccountRelay relay;

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions
  // returning void. A failed login still lets the test go on and fail at its own checks.
  std::shared_ptr<AccountClient> loggedIn() {
    auto c = NewAccountClient(relay.base_url());
    auto user = c->Login(ctx, relay.username(), relay.password());
    EXPECT_TRUE(user) << user.error().text();
    return c;
  }
};

TEST_F(ClientTest, LoginKeepsAccessTokenAndRefreshCookie) {
  // The trailing slash on the base URL must not produce a double slash in the request path checked
  // below.
  auto c = NewAccountClient(relay.base_url() + "/");
  auto user = c->Login(ctx, "alice", "wonderland");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->username, "alice");
  EXPECT_EQ(user->quota, 2500000);
  EXPECT_FALSE(c->Token().empty());
  EXPECT_EQ(c->RefreshToken(), relay.current_refresh_token());

  auto sent = relay.requests().at(0);
  EXPECT_EQ(sent.path, "/api/user/login");
  // The body is compared byte for byte, with its keys in alphabetical order.
  EXPECT_EQ(sent.body, R"({"password":"wonderland","username":"alice"})");
  // Login goes out with no Authorization header, since no token exists yet.
  EXPECT_EQ(sent.header("Authorization"), "");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(ClientTest, LoginRefusedShowsTheServiceMessage) {
  auto c = NewAccountClient(relay.base_url());
  auto user = c->Login(ctx, "alice", "wrong");
  ASSERT_FALSE(user);
  // The relay's own message becomes the error text unchanged.
  EXPECT_EQ(user.error().text(), "用户名或密码错误，或用户已被封禁");
  EXPECT_TRUE(c->Token().empty());
}

TEST_F(ClientTest, LoginWithoutAccessTokenFails) {
  relay.script("/api/user/login", 200, R"({"success":true,"message":"","data":{"access_token":""}})");
  auto c = NewAccountClient(relay.base_url());
  auto user = c->Login(ctx, "alice", "wonderland");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text(), "登录成功但服务端未返回 access_token");
}

TEST_F(ClientTest, SelfRenewsAnExpiredAccessTokenOnce) {
  auto c = loggedIn();
  std::string old_refresh = c->RefreshToken();
  std::string old_access = c->Token();
  relay.expire_access_tokens();
  relay.clear_requests();

  auto user = c->Self(ctx);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->username, "alice");

  auto log = relay.requests();
  // Exactly three requests are expected: the self call refused with the expired token, the
  // renewal, and one retry with the new token.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/api/user/self");
  EXPECT_EQ(log[1].path, "/api/user/auth/refresh");
  // The renewal authenticates only by the refresh cookie, sent with the base URL as Origin and
  // with no bearer token.
  EXPECT_EQ(log[1].header("Cookie"), "new_api_refresh=" + old_refresh);
  EXPECT_EQ(log[1].header("Origin"), relay.base_url());
  EXPECT_EQ(log[1].header("Authorization"), "");
  EXPECT_EQ(log[2].path, "/api/user/self");
  EXPECT_NE(c->Token(), old_access);
  // The relay rotates both tokens, and the client keeps the new refresh token taken from the
  // renewal's cookie.
  EXPECT_NE(c->RefreshToken(), old_refresh);
  EXPECT_EQ(c->RefreshToken(), relay.current_refresh_token());
}

TEST_F(ClientTest, SelfWithoutRefreshTokenReportsExpiryWithoutRenewal) {
  auto c = loggedIn();
  // With no refresh token, an expired access token is reported as ErrSessionExpired at once.
  c->SetRefreshToken("");
  relay.expire_access_tokens();
  relay.clear_requests();
  auto user = c->Self(ctx);
  ASSERT_FALSE(user);
  EXPECT_TRUE(user.error().is(ErrSessionExpired));
  EXPECT_EQ(user.error().text(), "登录已失效，请重新登录");
  EXPECT_EQ(relay.count("POST", "/api/user/auth/refresh"), 0u);
}

TEST_F(ClientTest, RenewalRefusedEndsTheLogin) {
  auto c = loggedIn();
  relay.expire_access_tokens();
  // Both tokens are now rejected, so the renewal fails and Self reports the session as expired.
  relay.revoke_refresh_tokens();
  auto user = c->Self(ctx);
  ASSERT_FALSE(user);
  EXPECT_TRUE(user.error().is(ErrSessionExpired));
}

TEST_F(ClientTest, RenewalAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // error text; "" for success
  };
  // As the cases show, messages are trimmed, a blank new access token counts as expiry, 403 and
  // 429 map to fixed texts, and other failing statuses name the HTTP code.
  const Case cases[] = {
      {200, R"({"success":true,"data":{"access_token":"fresh"}})", ""},
      {200, R"({"success":false,"message":" 刷新令牌已被撤销 "})", "刷新令牌已被撤销"},
      {200, R"({"success":true,"data":{"access_token":"  "}})", "登录已失效，请重新登录"},
      {200, "<html>", "刷新登录状态的响应格式无法解析"},
      {403, "{}", "登录已失效，请重新登录"},
      {429, "{}", "请求过于频繁，请稍后再试"},
      {502, "bad gateway", "刷新登录状态失败 (HTTP 502)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    // Each case uses a fresh client holding only the refresh token rt, so every renewal starts
    // from the same state.
    auto c = NewAccountClient(relay.base_url());
    c->SetRefreshToken("rt");
    relay.script("/api/user/auth/refresh", tc.status, tc.body);
    // Calls the renewal directly, so each scripted answer is seen without a Self request around
    // it.
    Status st = c->refreshAccessToken(ctx);
    if (tc.want.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(c->Token(), "fresh");
      EXPECT_EQ(c->RefreshToken(), "rt");  // no new cookie: the old one stays
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), tc.want);
    }
  }
}

TEST_F(ClientTest, OverlappingRenewalsUseTheRefreshTokenOnce) {
  // The relay rotates refresh tokens: a second renewal with the old one
  // would end the login.
  auto c = loggedIn();
  relay.expire_access_tokens();
  relay.clear_requests();
  std::vector<std::thread> threads;
  // Each slot starts as a failure, so a thread that never stored its answer shows up in the
  // checks.
  std::vector<Result<AccountUser>> got(4, fail("not run"));
  // Four threads call Self at once on the same client after expiry. The request count below checks
  // that only one of them renews.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = c->Self(ctx); });
  // The threads are joined before got is read, because the lambdas write to it by reference.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_TRUE(g) << g.error().text();
  EXPECT_EQ(relay.count("POST", "/api/user/auth/refresh"), 1u);
}

TEST_F(ClientTest, EnvelopeOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // error text, or prefix ending in "…"; "" for success
  };
  // As the cases show, 401 ends as session expiry even with a success envelope. Otherwise a
  // success envelope wins over the status, and a non-empty message wins over 429 and other
  // statuses. A 200 with no usable message gives the generic error, and other statuses give the
  // HTTP code. A body that fails to parse, or has mistyped fields, gives the parse error with the
  // field path.
  const Case cases[] = {
      {200, R"({"success":true,"data":{"username":"bob"}})", ""},
      // A successful envelope counts whatever the status.
      {403, R"({"success":true,"data":{"username":"bob"}})", ""},
      {200, R"({"success":false,"message":"  余额不足  "})", "余额不足"},
      {500, R"({"success":false,"message":"内部错误"})", "内部错误"},
      // The envelope's message comes before the rate limit.
      {429, R"({"success":false,"message":"慢一点"})", "慢一点"},
      {429, "Too Many Requests", "请求过于频繁，请稍后再试"},
      {200, R"({"success":false,"message":""})", "unexpected response from /api/user/self"},
      {200, "null", "unexpected response from /api/user/self"},
      {200, "<html>oops</html>", "/api/user/self 响应无法解析（接口结构可能已变化）: invalid JSON…"},
      {200, R"({"success":true,"data":{"quota":"lots"}})",
       R"(/api/user/self 响应无法解析（接口结构可能已变化）: "data": "quota": expected an integer, got string)"},
      {200, R"({"success":"yes"})",
       R"(/api/user/self 响应无法解析（接口结构可能已变化）: "success": expected a boolean, got string)"},
      {500, "Internal Server Error", "/api/user/self 请求失败 (HTTP 500)"},
      {404, R"({"success":false})", "/api/user/self 请求失败 (HTTP 404)"},
      {401, R"({"success":true,"data":{}})", "登录已失效，请重新登录"},
  };
  auto c = loggedIn();
  c->SetRefreshToken("");  // no renewal: the answer is the outcome
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.status) + " " + tc.body);
    relay.script("/api/user/self", tc.status, tc.body);
    auto user = c->Self(ctx);
    if (tc.want.empty()) {
      ASSERT_TRUE(user) << user.error().text();
      EXPECT_EQ(user->username, "bob");
      continue;
    }
    ASSERT_FALSE(user);
    // A want ending in … is matched as a prefix. The … is removed by its UTF-8 byte length, which
    // is more than one byte.
    if (tc.want.ends_with("…")) {
      std::string prefix = tc.want.substr(0, tc.want.size() - std::string("…").size());
      EXPECT_TRUE(user.error().text().starts_with(prefix)) << user.error().text();
    } else {
      EXPECT_EQ(user.error().text(), tc.want);
    }
  }
  EXPECT_TRUE(c->Self(ctx));  // the protocol answers again once the script is used up
}

TEST_F(ClientTest, SentinelsAreRecognisedThroughWrapping) {
  auto c = loggedIn();
  // The relay answers the token list with a rate limit.
  relay.rate_limit("/api/token/");
  auto tokens = c->Tokens(ctx);
  ASSERT_FALSE(tokens);
  // Wrapping with context text keeps the wrapped sentinel recognisable through is().
  Error wrapped = Error::wrap("密钥列表刷新失败", tokens.error());
  EXPECT_TRUE(wrapped.is(ErrRateLimited));
  EXPECT_FALSE(wrapped.is(ErrSessionExpired));
}

TEST_F(ClientTest, TokensAndKeys) {
  relay.set_tokens({
      {.id = 7, .name = "off", .key = "aaaaaaaaaaaaoff1", .status = 2},
      {.id = 9, .name = "main", .key = "bbbbbbbbbbbbmain", .expired_time = 4102444800},
  });
  auto c = loggedIn();
  auto tokens = c->Tokens(ctx);
  ASSERT_TRUE(tokens) << tokens.error().text();
  ASSERT_EQ(tokens->size(), 2u);
  EXPECT_EQ((*tokens)[0].id, 7);
  EXPECT_EQ((*tokens)[0].status, 2);
  EXPECT_EQ((*tokens)[1].name, "main");
  EXPECT_EQ((*tokens)[1].expired_time, 4102444800);
  // The list is read as page 0 with up to 100 entries per request.
  EXPECT_EQ(relay.requests().back().path, "/api/token/?p=0&size=100");

  auto key = c->TokenKey(ctx, 9);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(*key, "bbbbbbbbbbbbmain");
  // Reading a key is a POST to the token's own path.
  EXPECT_EQ(relay.requests().back().method, "POST");
  EXPECT_EQ(relay.requests().back().path, "/api/token/9/key");

  auto missing = c->TokenKey(ctx, 8);
  ASSERT_FALSE(missing);
  // An unknown id gives the relay's message as the error.
  EXPECT_EQ(missing.error().text(), "令牌不存在");

  relay.script("/api/token/9/key", 200, R"({"success":true,"data":{"key":" "}})");
  auto blank = c->TokenKey(ctx, 9);
  ASSERT_FALSE(blank);
  // A key made only of spaces counts as missing.
  EXPECT_EQ(blank.error().text(), "服务端未返回密钥内容");
}

TEST_F(ClientTest, CallsOtherThanSelfDoNotRenew) {
  auto c = loggedIn();
  relay.expire_access_tokens();
  auto tokens = c->Tokens(ctx);
  ASSERT_FALSE(tokens);
  // Tokens does not renew: the expired access token ends the call as ErrSessionExpired, and no
  // renewal request is sent.
  EXPECT_TRUE(tokens.error().is(ErrSessionExpired));
  EXPECT_EQ(relay.count("POST", "/api/user/auth/refresh"), 0u);
}

TEST_F(ClientTest, UsableTokens) {
  using namespace std::chrono;
  SystemTime now = SystemTime(seconds(1000));
  struct Case {
    int64_t status, expired_time;
    bool usable;
  };
  // With now at 1000 s, status 1 is needed. expired_time -1 passes, an expiry must lie strictly
  // after now (1001 passes, 1000 fails), and 0 fails.
  const Case cases[] = {{1, -1, true}, {1, 1001, true}, {1, 1000, false}, {1, 0, false}, {2, -1, false}};
  for (const auto& tc : cases) {
    ApiToken t;
    t.status = tc.status;
    t.expired_time = tc.expired_time;
    EXPECT_EQ(t.Usable(now), tc.usable) << tc.status << " " << tc.expired_time;
  }
}

TEST_F(ClientTest, ServiceUnreachable) {
  // The port and base URL are read while the relay still runs. The client is made after the stop,
  // so nothing answers it.
  int port = relay.port();
  std::string base = relay.base_url();
  relay.stop();
  auto c = NewAccountClient(base);
  auto user = c->Login(ctx, "alice", "wonderland");
  ASSERT_FALSE(user);
  // Only the prefix, with the base URL's host and port, is checked, since the system's reason
  // after it varies.
  EXPECT_TRUE(user.error().text().starts_with("connect to http://127.0.0.1:" + std::to_string(port) + " failed: "))
      << user.error().text();
}

TEST_F(ClientTest, CancelledCallEndsAsCancellation) {
  auto c = loggedIn();
  auto cancelled = ctx->child();
  // The child context is cancelled before the call, so Self ends with a cancellation rather than a
  // transport or session error.
  cancelled->cancel();
  auto user = c->Self(cancelled);
  ASSERT_FALSE(user);
  EXPECT_TRUE(is_cancellation(user.error())) << user.error().text();
}

TEST_F(ClientTest, BaseURLRules) {
  // Sets the primary URL that the client falls back to when it is given an empty or blank base
  // URL.
  test::ScopedEnv primary("QUORRIN_ACCOUNT_PRIMARY_URL", relay.base_url());
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  https://relay.example.test/  ", "https://relay.example.test"},
      {"https://relay.example.test///", "https://relay.example.test"},
      {"", relay.base_url()},
      {"   ", relay.base_url()},
  };
  for (const auto& tc : cases) {
    AccountClient c(tc.in);
    // Surrounding spaces and every trailing slash are removed.
    EXPECT_EQ(c.BaseURL(), tc.want) << tc.in;
    // The chat base is the account base plus /v1.
    EXPECT_EQ(c.ChatBaseURL(), tc.want + "/v1");
  }
}

}  // namespace
}  // namespace quorrin::account
