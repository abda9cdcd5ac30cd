// Top-up and welcome bonus through the App against the fake relay.
#include <httplib.h>

#include "account_fixture.hpp"
#include "app/prefs.hpp"

namespace quorrin::app::test {
namespace {

// TopUpAppTest adds nothing to AccountAppTest; it only groups these tests under one fixture name.
class TopUpAppTest : public AccountAppTest {};

// Before any login, every top-up and bonus call answers locally; the empty request list at the end
// shows that the relay was never contacted.
TEST_F(TopUpAppTest, LoggedOutAnswers) {
  start();
  Json config = call("TopUpConfig").value;
  EXPECT_EQ(config["error"], "请先登录账号");
  // Logged out, the config still carries the six default amounts and a minimum of 1, but it lists
  // no payment methods.
  EXPECT_EQ(config["amounts"], Json::array({1, 5, 10, 20, 50, 100}));
  EXPECT_EQ(config["minTopUp"], 1);
  EXPECT_EQ(config["methods"], Json::array());
  // StartTopUp and CheckTopUp refuse through the rejection field. The config and bonus calls
  // instead succeed and put the error inside their value.
  EXPECT_EQ(call("StartTopUp", Json::array({10, "alipay"})).rejection, "请先登录账号");
  EXPECT_EQ(call("CheckTopUp", Json::array({"T1"})).rejection, "请先登录账号");
  // Both bonus calls answer in the same shape: an error, a snapshot showing the session logged
  // out, and an unclaimed bonus.
  for (const char* op : {"WelcomeBonus", "ClaimWelcomeBonus"}) {
    Json r = call(op).value;
    EXPECT_EQ(r["error"], "请先登录账号") << op;
    EXPECT_EQ(r["snapshot"]["loggedIn"], false) << op;
    EXPECT_EQ(r["bonus"]["claimed"], false) << op;
  }
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(TopUpAppTest, ConfigFromTheNode) {
  // Saving prefs with a nodeId before start picks the node whose config is read. The display name
  // and the method list come from the fake relay.
  ASSERT_TRUE(SavePrefs(Prefs{.nodeId = "primary"}));
  start();
  login();
  Json config = call("TopUpConfig").value;
  EXPECT_EQ(config["error"], "");
  EXPECT_EQ(config["amounts"], Json::array({10, 20, 50, 100}));
  EXPECT_EQ(config["node"], "主节点");
  EXPECT_EQ(config["nodeId"], "primary");
  EXPECT_EQ(config["onlineEnabled"], true);
  // Methods keep the node's order. The second method's own minimum of 100 wins, while the first,
  // having none, takes the node's 1.
  ASSERT_EQ(config["methods"].size(), 2u);
  EXPECT_EQ(config["methods"][0]["type"], "alipay");
  EXPECT_EQ(config["methods"][0]["minTopUp"], 1) << "no minimum of its own: the node's";
  EXPECT_EQ(config["methods"][0]["manual"], false);
  EXPECT_EQ(config["methods"][1]["minTopUp"], 100);
  EXPECT_EQ(config["methods"][1]["manual"], true);

  struct Case {
    const char* info;
    const char* error;
  };
  // Each case replaces the node's top-up info. The first two give errors (online top-up off, no
  // pay methods); the third, with a zero node minimum and a non-numeric method minimum, gives
  // none.
  const Case cases[] = {
      {R"({"enable_online_topup":false,"pay_methods":[{"name":"支付宝","type":"alipay"}]})", "该节点未开启在线充值"},
      {R"({"enable_online_topup":true,"pay_methods":[]})", "该节点没有可用的支付方式"},
      {R"({"enable_online_topup":true,"min_topup":0,"pay_methods":[{"type":"wxpay","min_topup":"abc"}]})", ""},
  };
  for (const auto& c : cases) {
    relay_.set_topup_info(Json::parse(c.info));
    config = call("TopUpConfig").value;
    EXPECT_EQ(config["error"], c.error) << c.info;
    // None of these infos lists amounts, so every case falls back to the same six defaults.
    EXPECT_EQ(config["amounts"], Json::array({1, 5, 10, 20, 50, 100})) << "the defaults when the node lists none";
  }
  // config here is the last case's answer. Even with the node's min_topup at 0 and the method's
  // "abc", the method's minTopUp comes out as 1.
  EXPECT_EQ(config["methods"][0]["minTopUp"], 1) << "a minimum that is no number: the node's";

  // The script makes the info endpoint answer once with HTTP 500 in plain text. The error then
  // embeds the path and the status, and minTopUp still falls back to 1.
  relay_.script("/api/user/topup/info", 500, "oops", 1, "text/plain");
  config = call("TopUpConfig").value;
  EXPECT_EQ(config["error"], "读取充值配置失败：/api/user/topup/info 请求失败 (HTTP 500)");
  EXPECT_EQ(config["minTopUp"], 1);
}

TEST_F(TopUpAppTest, FromPayAnswerToSuccessWithTheUserRefreshed) {
  start();
  login();
  // StartTopUp takes [amount, method] and returns the order: pending status, a trade number,
  // amount and money both 20 here, params, and a pay URL.
  auto started = call("StartTopUp", Json::array({20, "alipay"}));
  ASSERT_TRUE(started.ok()) << *started.rejection;
  Json order = started.value;
  std::string trade = order["trade_no"];
  EXPECT_EQ(order["status"], "pending");
  EXPECT_EQ(order["amount"], 20);
  EXPECT_EQ(order["money"], 20);
  EXPECT_EQ(order["params"]["out_trade_no"], trade);
  std::string pay = order["pay_url"];
  // rfind(prefix, 0) == 0 checks that the pay URL starts with the relay's gateway path, and the
  // next line checks that it carries this order's out_trade_no.
  EXPECT_EQ(pay.rfind(relay_.base_url() + "/pay/gateway?", 0), 0u) << pay;
  EXPECT_NE(pay.find("out_trade_no=" + trade), std::string::npos) << pay;

  // Taking the count of user fetches before the checks lets the test show that only a successful
  // check refreshes the user.
  size_t selfCalls = relay_.count("GET", "/api/user/self");
  EXPECT_EQ(call("CheckTopUp", Json::array({trade})).value["status"], "pending");
  EXPECT_EQ(relay_.count("GET", "/api/user/self"), selfCalls) << "a pending order refreshes nothing";

  // The gateway reports the payment (through the relay's control endpoint,
  // as the page's end-to-end tests do).
  httplib::Client control("127.0.0.1", relay_.port());
  auto paid = control.Post(("/__control/orders/" + trade + "/paid").c_str());
  ASSERT_TRUE(paid);
  ASSERT_EQ(paid->status, 200);
  // The relay's quota is read after the order is marked paid, so it is the balance the refreshed
  // user must show.
  int64_t quota = relay_.user()["quota"];

  auto checked = call("CheckTopUp", Json::array({trade}));
  ASSERT_TRUE(checked.ok()) << *checked.rejection;
  EXPECT_EQ(checked.value["status"], "success");
  // A successful check fetches the user exactly once more.
  EXPECT_EQ(relay_.count("GET", "/api/user/self"), selfCalls + 1);
  // The next snapshot shows the new balance without another call.
  EXPECT_EQ(call("WelcomeBonus").value["snapshot"]["user"]["quota"], quota);
}

TEST_F(TopUpAppTest, StartTopUpRefusals) {
  start();
  login();
  // An amount of 0 and an empty method are both refused before any POST to /api/user/pay, as the
  // count on the next line confirms.
  EXPECT_EQ(call("StartTopUp", Json::array({0, "alipay"})).rejection, "充值金额必须大于 0");
  EXPECT_EQ(call("StartTopUp", Json::array({5, ""})).rejection, "请选择支付方式");
  EXPECT_EQ(relay_.count("POST", "/api/user/pay"), 0u);
  EXPECT_EQ(call("StartTopUp", Json::array({5, "paypal"})).rejection, "不支持的支付方式");
  // The pay answer's url uses a javascript: scheme, which StartTopUp refuses to hand back even
  // though the message is success.
  relay_.set_pay_answer(Json::parse(R"j({"message":"success","url":"javascript:alert(1)","data":{"trade_no":"T"}})j"));
  EXPECT_EQ(call("StartTopUp", Json::array({5, "alipay"})).rejection, "支付网关没有返回可打开的地址");
}

TEST_F(TopUpAppTest, StartTopUpKeepsARenewedLogin) {
  start();
  login();
  // With access tokens expired, StartTopUp must refresh exactly once and still succeed. The
  // rotated refresh token must be the one saved.
  relay_.expire_access_tokens();
  ASSERT_TRUE(call("StartTopUp", Json::array({5, "alipay"})).ok());
  EXPECT_EQ(relay_.count("POST", "/api/user/auth/refresh"), 1u);
  EXPECT_EQ(saved_refresh_token(), relay_.current_refresh_token());
}

TEST_F(TopUpAppTest, WelcomeBonusReadAndClaimed) {
  // The bonus is set before start, so the relay offers 400000 quota from the first read.
  relay_.set_welcome_bonus(400000);
  start();
  login();
  Json read = call("WelcomeBonus").value;
  EXPECT_EQ(read["error"], "");
  EXPECT_EQ(read["bonus"]["quota"], 400000);
  EXPECT_EQ(read["bonus"]["claimed"], false);
  int64_t before = read["snapshot"]["user"]["quota"];

  Json claimed = call("ClaimWelcomeBonus").value;
  EXPECT_EQ(claimed["error"], "");
  EXPECT_EQ(claimed["bonus"]["claimed"], true);
  // Claiming adds the bonus to the snapshot's quota within the same answer, with no separate read
  // needed.
  EXPECT_EQ(claimed["snapshot"]["user"]["quota"], before + 400000) << "the balance includes the bonus";

  Json again = call("ClaimWelcomeBonus").value;
  // A second claim answers with an error inside the value, while the session stays logged in.
  EXPECT_EQ(again["error"], "欢迎奖励已经领取过了");
  EXPECT_EQ(again["snapshot"]["loggedIn"], true);
}

}  // namespace
}  // namespace quorrin::app::test
