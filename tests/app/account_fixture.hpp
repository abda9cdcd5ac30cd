// An App whose account nodes point at fake relays on loopback: the primary
// node at relay_, the backup node at backup_.
#pragma once

#include <optional>
#include <string>

#include "account/session.hpp"
#include "agent/agent.hpp"
#include "app_fixture.hpp"
#include "llm/client.hpp"
#include "support/fake_account_relay.hpp"
#include "support/scoped_env.hpp"

namespace quorrin::app::test {

using quorrin::test::FakeAccountRelay;
using quorrin::test::RelayToken;
using quorrin::test::ScopedEnv;

class AccountAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    primary_.emplace("QUORRIN_ACCOUNT_PRIMARY_URL", relay_.base_url());
    backup_url_.emplace("QUORRIN_ACCOUNT_BACKUP_URL", backup_.base_url());
  }
  void TearDown() override {
    // The tokens a login left in the system's credential store go with it.
    app_.reset();
    if (fs::exists(account_path())) (void)account::ClearAccountSession();
    AppTest::TearDown();
    backup_url_.reset();
    primary_.reset();
  }

  // Three tokens: disabled, expired, and one whose key lists two models.
  static std::vector<RelayToken> usual_tokens() {
    return {
        {.id = 1, .name = "off", .key = "key-one-disabled", .status = 2, .models = {"x"}},
        {.id = 2, .name = "old", .key = "key-two-expired", .expired_time = 1, .models = {"x"}},
        {.id = 3, .name = "main", .key = "key-three-works", .models = {"relay-model", "relay-mini"}},
    };
  }
  static constexpr const char* kWorkingKey = "sk-key-three-works";

  Json login() {
    auto r = call("Login", Json::array({relay_.username(), relay_.password()}));
    EXPECT_TRUE(r.ok()) << *r.rejection;
    return r.value;
  }

  // The agent's endpoint, key and model; empty when there is no agent.
  llm::Config agent_config() {
    auto ag = app_->agent();
    return ag ? ag->Client()->Config() : llm::Config{};
  }

  std::string account_path() const { return paths::join(config_.path(), "MirelkoVovazide", "account.json"); }
  Json account_json() const {
    auto j = parse_json(read_text(account_path()));
    return j ? *j : Json();
  }

  // The refresh token the saved login holds: in the file where there is
  // no keyring (Linux without a session bus), else in the keyring (the
  // Windows Credential Manager) with only a reference in the file.
  std::string saved_refresh_token() const {
    auto s = account::LoadAccountSession();
    return s ? s->refreshToken : std::string();
  }

  // Requests of one method and path (without query) that carried this
  // Authorization header.
  static size_t with_auth(const std::vector<quorrin::test::RecordedRequest>& log, const std::string& auth) {
    size_t n = 0;
    for (const auto& r : log) n += r.header("Authorization") == auth;
    return n;
  }

  FakeAccountRelay relay_;
  FakeAccountRelay backup_;
  std::optional<ScopedEnv> primary_, backup_url_;
};

}  // namespace quorrin::app::test
