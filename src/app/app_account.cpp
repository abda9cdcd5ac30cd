// The account panel's operations: login and logout, the stored login, the
// account's keys and the agent built on the chosen one, model lists, the
// two nodes and the web console.
//
// Every operation reads the state it needs under the account lock, lets it
// go, calls the service, and writes its results back under the lock. A
// result is written back only while the client it came from is still the
// App's, so an answer that arrives after a logout or a new login changes
// nothing.
#include <fmt/format.h>

#include "account/nodes.hpp"
#include "account/session.hpp"
#include "account/urls.hpp"
#include "app/app.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace quorrin::app {

namespace {

using account::AccountClient;
using account::AccountNode;

constexpr auto kRefreshUserLimit = std::chrono::seconds(30);
constexpr auto kFirstWorkingTokenLimit = std::chrono::seconds(90);
// At most this many keys are tried when looking for one that lists models.
constexpr int kKeysTried = 6;

// The node a client talks to: "custom" when its base URL is no node's.
// Without a client, the chosen node, else the first.
std::string nodeIDFor(const AccountClient* client, const std::string& nodeID) {
  if (client != nullptr) {
    auto n = account::NodeForBaseURL(client->BaseURL());
    return n ? n->id : "custom";
  }
  if (account::NodeByID(nodeID)) return nodeID;
  return account::AccountNodes().front().id;
}

// The web console of the client's node, else the client's own address.
// Without a client, the chosen node's, else the first node's.
std::string officialURLFor(const AccountClient* client, const std::string& nodeID) {
  if (client != nullptr) {
    auto n = account::NodeForBaseURL(client->BaseURL());
    return n ? n->officialUrl : client->BaseURL();
  }
  if (auto n = account::NodeByID(nodeID)) return n->officialUrl;
  return account::AccountNodes().front().officialUrl;
}

}  // namespace

ContextPtr App::accountContext(std::chrono::seconds limit) const { return appContext()->with_timeout(limit); }

AccountSnapshot App::snapshot(std::string status) {
  auto f = account_.lock();
  AccountSnapshot s;
  s.baseURL = f->acc ? f->acc->BaseURL() : account::DefaultAccountBaseURL();
  s.chatBaseURL = s.baseURL + "/v1";
  s.loggedIn = f->acc != nullptr;
  s.user = f->user;
  s.tokens = f->tokens;
  // The page shows which key is which, never a key itself.
  for (auto& t : s.tokens) t.key = account::MaskKey(t.key);
  s.activeTokenId = f->activeTokenID;
  s.models = f->models;
  s.status = std::move(status);
  s.nodes = account::AccountNodes();
  s.activeNodeId = nodeIDFor(f->acc.get(), f->nodeID);
  s.officialUrl = officialURLFor(f->acc.get(), f->nodeID);
  s.configured = agent() != nullptr;  // the account lock, then the App lock
  return s;
}

std::string App::officialURL() {
  auto f = account_.lock();
  return officialURLFor(f->acc.get(), f->nodeID);
}

void App::persistAccount() {
  std::lock_guard file(account_.fileMutex());
  account::AccountSession s;
  {
    auto f = account_.lock();
    if (!f->acc) return;
    s.baseURL = f->acc->BaseURL();
    s.accessToken = f->acc->Token();
    s.refreshToken = f->acc->RefreshToken();
    s.username = f->user ? f->user->username : "";
    s.tokenId = f->activeTokenID;
  }
  // A failed write leaves the login in force for this run.
  (void)account::SaveAccountSession(s);
}

void App::persistIfRenewed(const std::shared_ptr<AccountClient>& client, const std::string& before) {
  if (client->Token() != before) persistAccount();
}

void App::restoreAccount() {
  auto stored = account::LoadAccountSession();
  if (!stored) return;
  auto client = account::NewAccountClient(stored->baseURL);
  client->SetToken(stored->accessToken);
  client->SetRefreshToken(stored->refreshToken);
  auto f = account_.lock();
  if (auto node = account::NodeByID(f->nodeID)) client->SetBaseURL(node->baseUrl);
  f->acc = std::move(client);
  f->activeTokenID = stored->tokenId;
}

WithError<AccountSnapshot> App::Login(const std::string& username, const std::string& password) {
  if (username.empty() || password.empty()) return {AccountSnapshot{}, Error("请输入用户名和密码")};
  // On the chosen node, so that a user who moved to the backup because the
  // primary is down can log in there.
  auto client = account::NewAccountClient("");
  if (auto node = account::NodeByID(account_.NodeID())) client->SetBaseURL(node->baseUrl);
  auto user = client->Login(appContext(), username, password);
  if (!user) return {AccountSnapshot{}, user.error()};
  {
    auto f = account_.lock();
    f->acc = client;
    f->user = *user;
    f->tokens.clear();
    f->activeTokenID = 0;
    f->models.clear();
    f->agentTokenID = 0;
  }
  persistAccount();
  (void)syncTokens();
  std::string status = "已登录";
  int64_t active = account_.lock()->activeTokenID;
  if (active != 0) {
    if (Status st = activateLocked(active); !st) status = "登录成功，但激活密钥失败：" + st.error().text();
  }
  return {snapshot(status), std::nullopt};
}

AccountSnapshot App::Logout() {
  {
    std::lock_guard file(account_.fileMutex());
    {
      auto f = account_.lock();
      std::string node = f->nodeID;
      *f = AccountState::Fields{};
      f->nodeID = std::move(node);
    }
    (void)account::ClearAccountSession();
  }
  return snapshot("已退出登录");
}

AccountSnapshot App::Account() {
  auto client = account_.Client();
  if (!client) return snapshot("");
  auto user = client->Self(appContext());
  if (!user) {
    if (user.error().is(account::ErrSessionExpired)) {
      AccountSnapshot s = Logout();
      s.status = "登录已过期，请重新登录";
      return s;
    }
    return snapshot("账号状态刷新失败：" + user.error().text());
  }
  {
    auto f = account_.lock();
    if (f->acc != client) return snapshot("");
    f->user = *user;
  }
  // Self may have renewed the access token: keep the new one.
  persistAccount();
  if (Status st = syncTokens(); !st) return snapshot("密钥列表刷新失败：" + st.error().text());
  int64_t active, configured;
  {
    auto f = account_.lock();
    active = f->activeTokenID;
    configured = f->agentTokenID;
  }
  if (active != 0 && active != configured) {
    if (Status st = activateLocked(active); !st) return snapshot("激活密钥失败：" + st.error().text());
  }
  return snapshot("");
}

Status App::syncTokens() {
  std::shared_ptr<AccountClient> client;
  bool hadActive;
  {
    auto f = account_.lock();
    client = f->acc;
    hadActive = f->activeTokenID != 0;
  }
  if (!client) return fail("尚未登录");
  TRY_ASSIGN(auto tokens, client->Tokens(appContext()));
  {
    auto f = account_.lock();
    if (f->acc != client) return {};
    f->tokens = tokens;
  }
  if (hadActive) return {};

  // The adopted token is not yet the agent's: activateLocked makes it so
  // (Login right away, Account() after a restart).
  auto working = firstWorkingToken(client, tokens);
  {
    auto f = account_.lock();
    if (f->acc != client) return {};
    if (working) {
      f->activeTokenID = working->id;
      f->models = working->models;
      f->activeKey = account::NormalizeKey(working->key);
    } else {
      auto now = std::chrono::system_clock::now();
      for (const auto& t : tokens) {
        if (t.Usable(now)) {
          f->activeTokenID = t.id;
          break;
        }
      }
    }
  }
  persistAccount();
  return {};
}

std::optional<App::WorkingToken> App::firstWorkingToken(const std::shared_ptr<AccountClient>& client,
                                                        const std::vector<account::ApiToken>& tokens) {
  auto ctx = accountContext(kFirstWorkingTokenLimit);
  auto now = std::chrono::system_clock::now();
  int tried = 0;
  for (const auto& t : tokens) {
    if (!t.Usable(now)) continue;
    if (tried++ == kKeysTried || ctx->done()) break;
    auto key = client->TokenKey(ctx, t.id);
    if (!key || trim(*key).empty()) continue;
    auto models = account::FetchModels(ctx, client->ChatBaseURL(), account::NormalizeKey(*key));
    if (models && !models->empty()) return WorkingToken{t.id, *key, *models};
  }
  return std::nullopt;
}

Status App::activateLocked(int64_t id) {
  auto client = account_.Client();
  if (!client) return fail("尚未登录");
  auto ctx = appContext();
  TRY_ASSIGN(std::string key, client->TokenKey(ctx, id));
  std::string chatURL = client->ChatBaseURL();
  TRY_ASSIGN(auto models, account::FetchModels(ctx, chatURL, key));
  std::string normalized = account::NormalizeKey(key);
  if (auto configured = configure(chatURL, normalized, models.empty() ? "" : models.front()); !configured) {
    return fail(configured.error());
  }
  {
    auto f = account_.lock();
    if (f->acc != client) return {};
    f->activeTokenID = id;
    f->models = std::move(models);
    f->agentTokenID = id;
    f->activeKey = std::move(normalized);
  }
  persistAccount();
  return {};
}

WithError<AccountSnapshot> App::SelectToken(int64_t id) {
  if (!account_.Client()) return {snapshot(""), Error("尚未登录")};
  if (Status st = activateLocked(id); !st) return {snapshot(""), st.error()};
  return {snapshot("已切换密钥"), std::nullopt};
}

WithError<std::vector<std::string>> App::ProviderModels(const std::string& baseURL, const std::string& apiKey) {
  auto relay = account_.Relay();
  std::string base = trim(baseURL);
  std::string key = trim(apiKey);
  // The account's key only ever goes to the account's own relay.
  if (key.empty() && (base.empty() || base == relay.chatURL)) key = relay.key;
  if (base.empty()) base = relay.chatURL;
  auto models = account::FetchModels(appContext(), base, key);
  if (!models) return {{}, models.error()};
  return {*models, std::nullopt};
}

WithError<std::vector<std::string>> App::AccountModels() {
  std::shared_ptr<AccountClient> client;
  int64_t active;
  {
    auto f = account_.lock();
    client = f->acc;
    active = f->activeTokenID;
  }
  if (!client) return {{}, Error("尚未登录")};
  if (active == 0) return {{}, Error("尚未选择密钥")};
  auto ctx = appContext();
  auto key = client->TokenKey(ctx, active);
  if (!key) return {{}, key.error()};
  auto models = account::FetchModels(ctx, client->ChatBaseURL(), *key);
  if (!models) return {{}, models.error()};
  {
    auto f = account_.lock();
    if (f->acc == client) f->models = *models;
  }
  return {*models, std::nullopt};
}

WithError<AccountSnapshot> App::SwitchNode(const std::string& id) {
  auto node = account::NodeByID(id);
  if (!node) return {snapshot(""), Error(fmt::format("未知的节点 {}", quote(id)))};
  std::string key, model;
  {
    auto f = account_.lock();
    if (f->acc) f->acc->SetBaseURL(node->baseUrl);
    f->nodeID = node->id;
    key = f->activeKey;
    if (!f->models.empty()) model = f->models.front();
  }
  if (!key.empty()) {
    if (auto configured = configure(node->chatBaseUrl, key, model); !configured) {
      // The new address stays in memory; nothing is saved.
      return {snapshot("切换节点后重新配置失败：" + configured.error().text()), std::nullopt};
    }
  }
  persistAccount();
  persistPrefs();
  return {snapshot(fmt::format("已切换到{}", node->name)), std::nullopt};
}

Status App::OpenConsole() {
  std::string url = trim(officialURL());
  // Only a web address goes to the system's URL handler.
  if (url.empty() || !account::ParseWebURL(url)) return fail("当前节点没有配置官网地址");
  auto h = host();
  if (!h) return fail("当前环境不支持打开浏览器");
  return h->OpenURL(url);
}

AccountSnapshot App::refreshUser() {
  auto client = account_.Client();
  if (!client) return snapshot("");
  std::string before = client->Token();
  auto user = client->Self(accountContext(kRefreshUserLimit));
  if (!user) return snapshot("账号状态刷新失败：" + user.error().text());
  {
    auto f = account_.lock();
    if (f->acc == client) f->user = *user;
  }
  persistIfRenewed(client, before);
  return snapshot("");
}

}  // namespace quorrin::app
