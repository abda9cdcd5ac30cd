// Top-up and welcome bonus: the service's calls with the account panel's
// records around them. The program keeps no orders; the page polls
// CheckTopUp until an order's status is final.
#include "account/nodes.hpp"
#include "account/topup.hpp"
#include "app/app.hpp"

namespace quorrin::app {

namespace {

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kPayLimit = std::chrono::seconds(60);
constexpr const char* kLoginFirst = "请先登录账号";

}  // namespace

app::TopUpConfig App::TopUpConfig() {
  app::TopUpConfig c;
  c.amounts = {1, 5, 10, 20, 50, 100};
  c.minTopUp = 1;
  std::shared_ptr<account::AccountClient> client;
  {
    auto f = account_.lock();
    client = f->acc;
    c.nodeId = f->nodeID;
  }
  if (auto node = account::NodeByID(c.nodeId)) c.node = node->name;
  if (!client) {
    c.error = kLoginFirst;
    return c;
  }
  auto info = client->TopUpInfo(accountContext(kReadLimit));
  if (!info) {
    c.error = "读取充值配置失败：" + info.error().text();
    return c;
  }
  if (!info->amount_options.empty()) c.amounts = info->amount_options;
  if (info->min_topup > 0) c.minTopUp = info->min_topup;
  c.onlineEnabled = info->online_enabled;
  for (const auto& m : info->pay_methods) {
    double min = account::DecimalOrZero(m.min_topup);
    c.methods.push_back(TopUpMethodInfo{m.name, m.type, m.icon, min > 0 ? min : c.minTopUp, m.manual});
  }
  if (!c.onlineEnabled) {
    c.error = "该节点未开启在线充值";
  } else if (c.methods.empty()) {
    c.error = "该节点没有可用的支付方式";
  }
  return c;
}

WithError<account::TopUpOrder> App::StartTopUp(double amount, const std::string& method) {
  auto client = account_.Client();
  if (!client) return {{}, Error(kLoginFirst)};
  std::string before = client->Token();
  auto order = client->RequestTopUp(accountContext(kPayLimit), amount, method);
  // The request renews an expired login by itself: keep the new tokens.
  persistIfRenewed(client, before);
  if (!order) return {{}, order.error()};
  return {*order, std::nullopt};
}

WithError<account::TopUpOrder> App::CheckTopUp(const std::string& tradeNo) {
  auto client = account_.Client();
  if (!client) return {{}, Error(kLoginFirst)};
  auto order = client->TopUpStatus(accountContext(kReadLimit), tradeNo);
  if (!order) return {{}, order.error()};
  // The next snapshot shows the new balance.
  if (order->status == "success") (void)refreshUser();
  return {*order, std::nullopt};
}

WelcomeBonusResult App::WelcomeBonus() {
  auto client = account_.Client();
  if (!client) return {snapshot(""), {}, kLoginFirst};
  auto bonus = client->WelcomeBonus(accountContext(kReadLimit));
  if (!bonus) return {snapshot(""), {}, bonus.error().text()};
  return {snapshot(""), *bonus, ""};
}

WelcomeBonusResult App::ClaimWelcomeBonus() {
  auto client = account_.Client();
  if (!client) return {snapshot(""), {}, kLoginFirst};
  auto bonus = client->ClaimWelcomeBonus(accountContext(kPayLimit));
  if (!bonus) return {snapshot(""), {}, bonus.error().text()};
  // The balance now includes the bonus.
  return {refreshUser(), *bonus, ""};
}

}  // namespace quorrin::app
