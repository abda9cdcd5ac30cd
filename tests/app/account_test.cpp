// The account panel's operations against a fake relay over loopback: login
// and the key it adopts, the stored login across restarts, nodes, model
// lists, and where the account's key may go.
#include <set>

#include "account_fixture.hpp"
#include "support/platform_only.hpp"

namespace quorrin::app::test {
namespace {

// An empty subclass, so each test below runs with AccountAppTest's SetUp, which points the primary
// and backup node URLs at the two fake relays, and its TearDown, which clears any saved login.
class AccountTest : public AccountAppTest {};

// Without a saved login, the snapshot still lists both nodes and the primary's addresses, and it
// is built without contacting the relay, as the empty request log at the end checks.
TEST_F(AccountTest, LoggedOutSnapshot) {
  start();
  Json s = call("Account").value;
  EXPECT_EQ(s["baseURL"], relay_.base_url());
  EXPECT_EQ(s["chatBaseURL"], relay_.chat_base_url());
  EXPECT_EQ(s["loggedIn"], false);
  EXPECT_FALSE(s.contains("user"));
  EXPECT_EQ(s["tokens"], Json::array());
  EXPECT_EQ(s["models"], Json::array());
  EXPECT_EQ(s["activeTokenId"], 0);
  EXPECT_EQ(s["activeNodeId"], "primary");
  EXPECT_EQ(s["officialUrl"], relay_.base_url());
  EXPECT_EQ(s["nodes"].size(), 2u);
  EXPECT_EQ(s["nodes"][1]["baseUrl"], backup_.base_url());
  EXPECT_EQ(s["configured"], false);
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(AccountTest, LoginAdoptsTheFirstWorkingKeyAndBuildsTheAgent) {
  relay_.set_tokens(usual_tokens());
  // The relay's token list carries whole keys here, so the masked key checked below shows the
  // masking is done by the app and not by the relay.
  relay_.list_whole_keys(true);
  start();
  Json s = login();
  EXPECT_EQ(s["status"], "已登录");
  EXPECT_EQ(s["loggedIn"], true);
  EXPECT_EQ(s["user"]["username"], "alice");
  // Tokens 1 and 2 are skipped as disabled (status 2) and expired, so token 3 is the first usable
  // one, and its two models come back in the relay's order.
  EXPECT_EQ(s["activeTokenId"], 3);
  EXPECT_EQ(s["models"], Json::array({"relay-model", "relay-mini"}));
  EXPECT_EQ(s["configured"], true);
  ASSERT_EQ(s["tokens"].size(), 3u);
  // The relay lists whole keys; the page sees which is which, never a key.
  EXPECT_EQ(s["tokens"][2]["key"], "key-*******orks");

  // The agent's key is the token key with an "sk-" prefix: "key-three-works" becomes kWorkingKey,
  // "sk-key-three-works". The model is the first one token 3 lists.
  auto cfg = agent_config();
  EXPECT_EQ(cfg.BaseURL, relay_.chat_base_url());
  EXPECT_EQ(cfg.APIKey, kWorkingKey);
  EXPECT_EQ(cfg.Model, "relay-model");
  // The disabled and the expired token were never asked for their keys.
  EXPECT_EQ(relay_.count("POST", "/api/token/1/key"), 0u);
  EXPECT_EQ(relay_.count("POST", "/api/token/2/key"), 0u);

  Json file = account_json();
  EXPECT_EQ(file["baseURL"], relay_.base_url());
  EXPECT_EQ(file["username"], "alice");
  EXPECT_EQ(file["tokenId"], 3);
  // saved_refresh_token reads through LoadAccountSession, so this holds whether the value sits in
  // the file or in the keyring; the branch below checks where it actually went.
  EXPECT_EQ(saved_refresh_token(), relay_.current_refresh_token());
  if (quorrin::test::OnWindows()) {
    EXPECT_TRUE(file["refreshToken"].get<std::string>().starts_with(account::kKeyringRef)) << file.dump();
    EXPECT_EQ(file.dump().find(relay_.current_refresh_token()), std::string::npos) << "a token in the clear";
  } else {
    EXPECT_EQ(file["refreshToken"], relay_.current_refresh_token()) << "no keyring here: the file holds the values";
  }
}

// The relay has no tokens, so the login succeeds but no key is chosen and no agent is built.
TEST_F(AccountTest, LoginWithoutTokens) {
  start();
  Json s = login();
  EXPECT_EQ(s["status"], "已登录");
  EXPECT_EQ(s["activeTokenId"], 0);
  EXPECT_EQ(s["configured"], false);
  EXPECT_EQ(app_->agent(), nullptr);
}

TEST_F(AccountTest, LoginRefusals) {
  start();
  struct Case {
    Json args;
    std::string rejection;
  };
  const Case cases[] = {
      {Json::array({"alice", ""}), "请输入用户名和密码"},
      {Json::array({"", "wonderland"}), "请输入用户名和密码"},
      {Json::array({"alice", "wrong"}), "用户名或密码错误，或用户已被封禁"},
  };
  // The two cases with an empty field are refused before any request, and only the wrong password
  // reaches the relay, which is why exactly one login POST is counted.
  for (const auto& c : cases) EXPECT_EQ(call("Login", c.args).rejection, c.rejection) << c.args.dump();
  EXPECT_EQ(relay_.count("POST", "/api/user/login"), 1u) << "only the complete login was sent";
  EXPECT_EQ(call("Account").value["loggedIn"], false);
}

// Every token answers the model list with 403, so no key proves usable. Keys of tokens 1 to 6 are
// fetched once each and token 7's never is. The fallback choice is token 1, and activating it
// fetches its key a second time.
TEST_F(AccountTest, SevenKeysThatListNoModels) {
  std::vector<RelayToken> tokens;
  for (int i = 1; i <= 7; ++i) {
    tokens.push_back({.id = i, .name = "t" + std::to_string(i), .key = "key-number-" + std::to_string(i),
                      .models = {"m"}, .models_status = 403});
  }
  relay_.set_tokens(tokens);
  start();
  Json s = login();
  // At most six keys are tried; the first usable token is chosen without a
  // key, and activating it fails the same way.
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(relay_.count("POST", "/api/token/" + std::to_string(i) + "/key"), 1u) << i;
  EXPECT_EQ(relay_.count("POST", "/api/token/7/key"), 0u);
  EXPECT_EQ(relay_.count("POST", "/api/token/1/key"), 2u) << "tried once, then once more to activate it";
  EXPECT_EQ(s["activeTokenId"], 1);
  // The status carries the activation error, including the HTTP 403 from the model list.
  EXPECT_EQ(s["status"], "登录成功，但激活密钥失败：拉取模型列表失败 (HTTP 403)：该令牌无权访问模型列表");
  EXPECT_EQ(app_->agent(), nullptr);
  // With no adopted key and no key given, ApplySettings is refused.
  EXPECT_EQ(call("ApplySettings", Json::array({"", "", "", 0, 0})).value,
            "error: 请先填写 API Key，或登录账号以自动获取")
      << "no key was adopted";
}

TEST_F(AccountTest, ExpiredLoginWithoutRefreshTokenLogsOut) {
  // The stored login has an empty refresh token, so on the Account call the app cannot renew it:
  // it drops the login and deletes the file without ever calling the refresh endpoint.
  write_text(account_path(), Json{{"baseURL", relay_.base_url()},
                                  {"accessToken", "stale-token"},
                                  {"refreshToken", ""},
                                  {"username", "alice"},
                                  {"tokenId", 3},
                                  {"model", ""}}
                                 .dump(2));
  start();
  Json s = call("Account").value;
  EXPECT_EQ(s["status"], "登录已过期，请重新登录");
  EXPECT_EQ(s["loggedIn"], false);
  EXPECT_FALSE(fs::exists(account_path()));
  EXPECT_EQ(relay_.count("POST", "/api/user/auth/refresh"), 0u);
}

TEST_F(AccountTest, ExpiredAccessTokenIsRenewedAndTheNewOneKept) {
  relay_.set_tokens(usual_tokens());
  start();
  login();
  // After this the relay rejects the current access tokens, so the Account call must refresh
  // exactly once and still report a clean, logged-in status.
  relay_.expire_access_tokens();
  Json s = call("Account").value;
  EXPECT_EQ(s["status"], "");
  EXPECT_EQ(s["loggedIn"], true);
  EXPECT_EQ(relay_.count("POST", "/api/user/auth/refresh"), 1u);
  // The rotated refresh token is saved: the next start can still renew.
  EXPECT_EQ(saved_refresh_token(), relay_.current_refresh_token());
}

TEST_F(AccountTest, RestartRestoresTheLoginAndAccountBuildsTheAgent) {
  relay_.set_tokens(usual_tokens());
  start();
  login();
  size_t before = relay_.requests().size();

  // A new App with the same policy_ stands in for a restart. The login comes back from the saved
  // file with no request, but the agent is only built by the first Account call.
  app_ = std::make_unique<App>(policy_);
  start();
  EXPECT_EQ(relay_.requests().size(), before) << "restoring makes no call";
  EXPECT_EQ(app_->agent(), nullptr);
  Json s = call("Account").value;
  EXPECT_EQ(s["status"], "");
  EXPECT_EQ(s["activeTokenId"], 3);
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(agent_config().APIKey, kWorkingKey);
}

TEST_F(AccountTest, AKeyAdoptedAfterARestartIsActivated) {
  start();
  // This login saves a session with no token chosen. The tokens added afterwards are picked up
  // when the restarted app's Account call chooses token 3 and builds the agent.
  login();  // no tokens yet: nothing chosen
  relay_.set_tokens(usual_tokens());

  app_ = std::make_unique<App>(policy_);
  start();
  Json s = call("Account").value;
  EXPECT_EQ(s["activeTokenId"], 3);
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(agent_config().BaseURL, relay_.chat_base_url());
  EXPECT_EQ(agent_config().APIKey, kWorkingKey);
}

TEST_F(AccountTest, SelectTokenAndAccountModels) {
  auto tokens = usual_tokens();
  tokens.push_back({.id = 4, .name = "second", .key = "key-four-works", .models = {"other-model"}});
  relay_.set_tokens(tokens);
  start();
  // SelectToken needs a login; after login, switching to token 4 rebuilds the agent with that key
  // and its only model, and saves tokenId 4.
  EXPECT_EQ(call("SelectToken", Json::array({4})).rejection, "尚未登录");
  login();

  auto r = call("SelectToken", Json::array({4}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["status"], "已切换密钥");
  EXPECT_EQ(r.value["activeTokenId"], 4);
  EXPECT_EQ(agent_config().APIKey, "sk-key-four-works");
  EXPECT_EQ(agent_config().Model, "other-model");
  EXPECT_EQ(account_json()["tokenId"], 4);

  // AccountModels follows the active token, now token 4.
  EXPECT_EQ(call("AccountModels").value, Json::array({"other-model"}));
  // An unknown token id is refused and leaves the agent as it was.
  EXPECT_EQ(call("SelectToken", Json::array({99})).rejection, "令牌不存在");
  EXPECT_EQ(agent_config().APIKey, "sk-key-four-works") << "a failed switch keeps the agent";
}

TEST_F(AccountTest, LogoutForgetsTheLoginButKeepsTheAgent) {
  relay_.set_tokens(usual_tokens());
  start();
  login();
  ASSERT_TRUE(fs::exists(account_path()));
  // Logout deletes the file and empties the token list, but the agent built from the account key
  // stays configured.
  Json s = call("Logout").value;
  EXPECT_EQ(s["status"], "已退出登录");
  EXPECT_EQ(s["loggedIn"], false);
  EXPECT_EQ(s["tokens"], Json::array());
  EXPECT_EQ(s["configured"], true);
  EXPECT_FALSE(fs::exists(account_path()));
  EXPECT_EQ(agent_config().APIKey, kWorkingKey);
  EXPECT_EQ(call("AccountModels").rejection, "尚未登录");
}

TEST_F(AccountTest, SwitchNodeRebuildsTheAgentOnTheBackup) {
  relay_.set_tokens(usual_tokens());
  // Both relays hold the same tokens, so token 3's key also works on the backup node.
  backup_.set_tokens(usual_tokens());
  start();
  login();
  // Switching while logged in rebuilds the agent on the backup's chat URL, stores nodeId in the
  // prefs and moves the account file's baseURL to the backup.
  auto r = call("SwitchNode", Json::array({"backup"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["status"], "已切换到备用节点");
  EXPECT_EQ(r.value["activeNodeId"], "backup");
  EXPECT_EQ(r.value["baseURL"], backup_.base_url());
  EXPECT_EQ(r.value["officialUrl"], backup_.base_url());
  EXPECT_EQ(agent_config().BaseURL, backup_.chat_base_url());
  EXPECT_EQ(agent_config().APIKey, kWorkingKey);
  EXPECT_EQ(agent_config().Model, "relay-model");
  EXPECT_EQ(prefs_json()["nodeId"], "backup");
  EXPECT_EQ(account_json()["baseURL"], backup_.base_url());

  // The next start restores the login on the backup node (its console is
  // the one that opens), and a new login goes there too.
  app_ = std::make_unique<App>(policy_);
  start();
  // OpenConsole after the restart opens the backup's base URL, which shows the restored node.
  ASSERT_TRUE(call("OpenConsole").ok());
  EXPECT_EQ(host_->OpenedURLs().back(), backup_.base_url());
  call("Logout");
  login();
  EXPECT_EQ(backup_.count("POST", "/api/user/login"), 1u);
}

TEST_F(AccountTest, SwitchNodeLoggedOutOnlyChoosesTheNode) {
  start();
  // Logged out, the switch only records nodeId; no agent is built, and the snapshot keeps the
  // primary's base URL.
  auto r = call("SwitchNode", Json::array({"backup"}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value["status"], "已切换到备用节点");
  EXPECT_EQ(r.value["activeNodeId"], "backup");
  EXPECT_EQ(r.value["baseURL"], relay_.base_url()) << "logged out, the snapshot shows the default address";
  EXPECT_EQ(prefs_json()["nodeId"], "backup");
  EXPECT_EQ(app_->agent(), nullptr);
}

TEST_F(AccountTest, ProviderModelsSendTheAccountKeyOnlyToTheRelay) {
  relay_.set_tokens(usual_tokens());
  start();
  login();
  const std::string accountAuth = std::string("Bearer ") + kWorkingKey;
  // Counts requests with the account's bearer key so far, so the two calls below must add exactly
  // two.
  size_t relayAuthBefore = with_auth(relay_.requests(), accountAuth);

  auto own = call("ProviderModels", Json::array({"", ""}));
  ASSERT_TRUE(own.ok()) << *own.rejection;
  EXPECT_EQ(own.value, Json::array({"relay-model", "relay-mini"}));
  // The relay's own chat URL with a whitespace-only key is treated like the empty form and also
  // uses the account key.
  EXPECT_EQ(call("ProviderModels", Json::array({relay_.chat_base_url(), " "})).value, own.value);
  EXPECT_EQ(with_auth(relay_.requests(), accountAuth), relayAuthBefore + 2);

  // Another endpoint without a key of its own: refused before any request.
  EXPECT_EQ(call("ProviderModels", Json::array({server_.base_url(), ""})).rejection, "请先填写 API Key");
  // A trailing slash on another endpoint does not make it count as the relay, so this is refused
  // too.
  EXPECT_EQ(call("ProviderModels", Json::array({server_.base_url() + "/", ""})).rejection, "请先填写 API Key");
  EXPECT_EQ(server_.request_count(), 0u);

  // With its own key, only that key goes there.
  server_.enqueue(FakeReply::json(Json{{"data", Json::array({{{"id", "their-model"}}})}}));
  EXPECT_EQ(call("ProviderModels", Json::array({server_.base_url(), "their-key"})).value,
            Json::array({"their-model"}));
  ASSERT_EQ(server_.request_count(), 1u);
  // The given key goes out with the "sk-" prefix, and the loop below checks the account key never
  // reached this server.
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer sk-their-key");
  for (const auto& req : server_.requests()) EXPECT_EQ(req.header("Authorization").find("key-three"), std::string::npos);
}

TEST_F(AccountTest, ApplySettingsUsesTheAccountKeyOnlyForTheAccountsRelay) {
  relay_.set_tokens(usual_tokens());
  start();
  login();
  struct Case {
    Json args;
    std::string result;
    std::string base, key;  // the agent afterwards
  };
  const Case cases[] = {
      {Json::array({"", "", "relay-mini", 0, 0}), "configured: model=relay-mini", relay_.chat_base_url(), kWorkingKey},
      {Json::array({relay_.chat_base_url(), " ", "relay-model", 0, 0}), "configured: model=relay-model",
       relay_.chat_base_url(), kWorkingKey},
      {Json::array({server_.base_url(), "", "m", 0, 0}),
       "error: 该提供商需要填写自己的 API Key（账号密钥只会发送给账号的中转地址）", relay_.chat_base_url(), kWorkingKey},
      {Json::array({server_.base_url(), "own-key", "m", 0, 0}), "configured: model=m", server_.base_url(), "own-key"},
  };
  // The cases run in order against one agent: the refused third case leaves the second case's
  // agent in place, and the fourth replaces it with the server's URL and its own key.
  for (const auto& c : cases) {
    EXPECT_EQ(call("ApplySettings", c.args).value, c.result) << c.args.dump();
    EXPECT_EQ(agent_config().BaseURL, c.base) << c.args.dump();
    EXPECT_EQ(agent_config().APIKey, c.key) << c.args.dump();
  }
  // After logout there is no account key, so an empty key is refused.
  call("Logout");
  EXPECT_EQ(call("ApplySettings", Json::array({"", "", "m", 0, 0})).value,
            "error: 请先填写 API Key，或登录账号以自动获取");
}

TEST_F(AccountTest, OpenConsoleOpensOnlyWebAddresses) {
  start();
  ASSERT_TRUE(call("OpenConsole").ok());
  // Logged out, the console opens the primary node's base URL.
  EXPECT_EQ(host_->OpenedURLs(), std::vector<std::string>{relay_.base_url()});

  struct Case {
    std::string stored;  // the base URL of a stored login
    std::optional<std::string> rejection;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/custom-relay", std::nullopt},
      {"file:///etc/passwd", "当前节点没有配置官网地址"},
      {"javascript:alert(1)", "当前节点没有配置官网地址"},
  };
  // Each case stores a login with that base URL and restarts. The http address is opened as is,
  // while the file and javascript URLs are refused, so two URLs are opened in all.
  for (const auto& c : cases) {
    write_text(account_path(), Json{{"baseURL", c.stored}, {"accessToken", "t"}}.dump());
    app_ = std::make_unique<App>(policy_);
    start();
    EXPECT_EQ(call("OpenConsole").rejection, c.rejection) << c.stored;
  }
  EXPECT_EQ(host_->OpenedURLs().back(), "http://127.0.0.1:1/custom-relay") << "a relay of no node opens its own address";
  EXPECT_EQ(host_->OpenedURLs().size(), 2u);

  App hostless(policy_);
  // This App is never started and has no host, so OpenConsole returns an error.
  EXPECT_EQ(hostless.OpenConsole().error().text(), "当前环境不支持打开浏览器");
}

TEST_F(AccountTest, EndToEndLoginThenATurnThroughTheRelay) {
  relay_.set_tokens(usual_tokens());
  relay_.upstream().enqueue(FakeReply::text("来自中转站的回答", 3));
  start();
  Json s = login();
  ASSERT_EQ(s["configured"], true);
  // The full-access permission is set before the turn below is sent.
  ASSERT_TRUE(call("SetPermission", Json::array({"danger-full-access"})).ok());

  // AskStream returns an empty value; the answer arrives as the delta chunks recorded for the
  // "e2e" id.
  auto r = call("AskStream", Json::array({"e2e", "你好", Json::array(), Json::array(), Json::array()}));
  ASSERT_TRUE(r.ok()) << *r.rejection;
  EXPECT_EQ(r.value, "");
  std::string text;
  for (const auto& c : chunks_of("e2e")) text += c["delta"].get<std::string>();
  EXPECT_EQ(text, "来自中转站的回答");

  // The relay saw the turn with the account's key and passed it on.
  auto chats = relay_.count("POST", "/v1/chat/completions");
  // The relay received one chat request carrying the account key, forwarded it to its upstream
  // with relay-model, and server_ saw nothing.
  EXPECT_EQ(chats, 1u);
  EXPECT_EQ(relay_.requests().back().header("Authorization"), std::string("Bearer ") + kWorkingKey);
  ASSERT_EQ(relay_.upstream().request_count(), 1u);
  EXPECT_EQ(relay_.upstream().last_request().json["model"], "relay-model");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace quorrin::app::test
