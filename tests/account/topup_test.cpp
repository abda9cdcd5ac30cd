// Top-up and welcome bonus against the fake relay, and the pay address.
#include "account/topup.hpp"

#include <gtest/gtest.h>

#include "account/client.hpp"
#include "support/fake_account_relay.hpp"

namespace quorrin::account {
namespace {

using test::FakeAccountRelay;
using test::RelayOrder;

TEST(BuildPayURL, Cases) {
  const std::map<std::string, std::string> gateway = {
      {"trade_no", "T1"}, {"sign", "a b&c"}, {"money", "12.50"}, {"out_trade_no", "T1"}, {"pid", "1001"}};
  struct Case {
    std::string url;
    std::map<std::string, std::string> params;
    std::string want;
  };
  // trade_no is never put in the query. The other parameters are sorted by key and form-encoded,
  // as "a b&c" becomes "a+b%26c". With only trade_no, or no parameters, the address comes back as
  // given.
  const Case cases[] = {
      {"https://pay.example.test/submit", gateway,
       "https://pay.example.test/submit?money=12.50&out_trade_no=T1&pid=1001&sign=a+b%26c"},
      // A parameter already in the query is replaced; the others stay, sorted.
      {"https://pay.example.test/s?z=1&pid=old&a=%E4%BD%A0#top", {{"pid", "new"}},
       "https://pay.example.test/s?a=%E4%BD%A0&pid=new&z=1#top"},
      {"http://127.0.0.1:8080/pay", {{"trade_no", "only"}}, "http://127.0.0.1:8080/pay"},
      {"https://pay.example.test/x?keep=1", {}, "https://pay.example.test/x?keep=1"},
      {"", gateway, ""},
      // Only web addresses can come back: anything else would open another
      // kind of link on the user's machine.
      {"javascript:alert(1)", gateway, ""},
      {"javascript:alert(1)", {}, ""},
      {"file:///etc/passwd", {}, ""},
      {"/relative/pay", gateway, ""},
      {"https:///nohost", gateway, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(buildPayURL(tc.url, tc.params), tc.want) << tc.url;
}

// Matching is exact: only these English and Chinese words map to success, expired or failed. A
// differently cased "Success", an empty status and any unknown word all become pending.
TEST(NormalizeTopUpStatus, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"success", "success"}, {"成功", "success"}, {"已完成", "success"}, {"expired", "expired"},
      {"已过期", "expired"},  {"failed", "failed"}, {"失败", "failed"},    {"pending", "pending"},
      {"Success", "pending"}, {"", "pending"},      {"处理中", "pending"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeTopUpStatus(in), want) << in;
}

TEST(ShortestDecimal, Table) {
  EXPECT_EQ(ShortestDecimal(1), "1");
  EXPECT_EQ(ShortestDecimal(2.5), "2.5");
  EXPECT_EQ(ShortestDecimal(0.1), "0.1");
  // Large values are written out in full digits, never in exponent form.
  EXPECT_EQ(ShortestDecimal(1e21), "1000000000000000000000");
}

class TopUpTest : public ::testing::Test {
 protected:
  // Every test logs in to a fresh fake relay and then clears its request log, so request counts
  // and last-request checks see only the test's own calls.
  void SetUp() override {
    client = NewAccountClient(relay.base_url());
    ASSERT_TRUE(client->Login(ctx, relay.username(), relay.password()));
    relay.clear_requests();
  }

  ContextPtr ctx = Context::background();
  FakeAccountRelay relay;
  std::shared_ptr<AccountClient> client;
};

// A top-level min_topup of 0 is raised to 1, and a method without its own minimum inherits it as
// the string "1". Only the bank method is marked manual; alipay and stripe are not.
TEST_F(TopUpTest, InfoFillsMinimumsAndMarksManualMethods) {
  relay.set_topup_info(Json::parse(R"({
    "amount_options": [5, 10.5], "min_topup": 0,
    "pay_methods": [
      {"name": "支付宝", "type": "alipay", "icon": "a.png"},
      {"name": "银行", "type": "bank", "min_topup": "50"},
      {"name": "Stripe", "type": "stripe", "min_topup": ""}
    ],
    "enable_online_topup": true, "enable_redemption": false, "payment_compliance_confirmed": true})"));
  auto info = client->TopUpInfo(ctx);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->amount_options, (std::vector<double>{5, 10.5}));
  EXPECT_EQ(info->min_topup, 1);
  ASSERT_EQ(info->pay_methods.size(), 3u);
  EXPECT_EQ(info->pay_methods[0].min_topup, "1");
  EXPECT_FALSE(info->pay_methods[0].manual);
  EXPECT_EQ(info->pay_methods[0].icon, "a.png");
  EXPECT_EQ(info->pay_methods[1].min_topup, "50");
  EXPECT_TRUE(info->pay_methods[1].manual);
  EXPECT_FALSE(info->pay_methods[2].manual);
  EXPECT_TRUE(info->online_enabled);
  EXPECT_FALSE(info->redemption_enabled);
  EXPECT_TRUE(info->compliance_confirmed);

  // With a top-level minimum of 2.5, the inherited string is "2.5", formatted in its shortest
  // decimal form.
  relay.set_topup_info(Json::parse(R"({"min_topup": 2.5, "pay_methods": [{"type": "wxpay"}]})"));
  info = client->TopUpInfo(ctx);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->pay_methods[0].min_topup, "2.5");
}

TEST_F(TopUpTest, PayAnswerBecomesAnOrderWithOneAddress) {
  auto order = client->RequestTopUp(ctx, 20, "alipay");
  ASSERT_TRUE(order) << order.error().text();
  const auto sent = relay.requests().back();
  EXPECT_EQ(sent.path, "/api/user/pay");
  // The body has a fixed key order and always carries coupon_id 0.
  EXPECT_EQ(sent.body, R"({"amount":20,"coupon_id":0,"payment_method":"alipay"})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + client->Token());

  ASSERT_EQ(relay.orders().size(), 1u);
  std::string trade = relay.orders()[0].trade_no;
  EXPECT_EQ(order->trade_no, trade);
  EXPECT_EQ(order->amount, 20);
  EXPECT_EQ(order->money, 20);
  EXPECT_EQ(order->status, "pending");
  // The relay's gateway parameters are appended sorted, for example money=20.00 before name, and
  // trade_no is left out of the address.
  EXPECT_EQ(order->pay_url, relay.base_url() + "/pay/gateway?money=20.00&name=TUC20&out_trade_no=" + trade +
                                "&sign=fake-signature&type=alipay");
  // params still hold trade_no even though pay_url omits it.
  EXPECT_EQ(order->params.at("trade_no"), trade);

  Json j = *order;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // A serialised order has exactly these keys, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"trade_no", "amount", "money", "pay_url", "params", "status"}));
}

TEST_F(TopUpTest, PayAnswers) {
  struct Case {
    std::string answer;
    std::string want;  // error text, or "" with the money wanted
    double money = 0;
  };
  // The trade number comes from trade_no or out_trade_no, and money from a string, with "n/a" read
  // as 0. An address that is empty or not http(s) is refused. On error, a non-empty data.data wins
  // over data.message. With neither, or with a bare message, the generic refusal is returned.
  const Case cases[] = {
      {R"({"message":"success","url":"https://gw.example.test/p","data":{"trade_no":"T9","money":"12.34"}})", "",
       12.34},
      {R"({"message":"success","url":"https://gw.example.test/p","data":{"out_trade_no":"T9","money":"n/a"}})", "", 0},
      {R"j({"message":"success","url":"javascript:alert(1)","data":{"out_trade_no":"T9"}})j",
       "支付网关没有返回可打开的地址"},
      {R"({"message":"success","url":"","data":{}})", "支付网关没有返回可打开的地址"},
      {R"({"message":"error","data":{"message":"最低充值 50","data":""}})", "最低充值 50"},
      {R"({"message":"error","data":{"data":"通道维护中","message":"ignored"}})", "通道维护中"},
      {R"({"message":"没有权限"})", "充值请求被拒绝"},
      {R"({"message":"error","data":{"data":"","message":""}})", "充值请求被拒绝"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    relay.set_pay_answer(Json::parse(tc.answer));
    auto order = client->RequestTopUp(ctx, 10, "alipay");
    if (tc.want.empty()) {
      ASSERT_TRUE(order) << order.error().text();
      EXPECT_EQ(order->trade_no, "T9");
      EXPECT_DOUBLE_EQ(order->money, tc.money);
      // The address starts with the gateway URL followed by a query, because the answer's data are
      // appended to it as parameters.
      EXPECT_EQ(order->pay_url.rfind("https://gw.example.test/p?", 0), 0u) << order->pay_url;
    } else {
      ASSERT_FALSE(order);
      EXPECT_EQ(order.error().text(), tc.want);
    }
  }
}

TEST_F(TopUpTest, UnreadablePayAnswer) {
  // A 200 reply that is not JSON fails with the parse prefix. So does a numeric money, which shows
  // that money must arrive as a string.
  relay.script("/api/user/pay", 200, "<html>maintenance</html>");
  auto order = client->RequestTopUp(ctx, 10, "alipay");
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().text().starts_with("无法解析充值响应：invalid JSON")) << order.error().text();
  relay.script("/api/user/pay", 200, R"({"message":"success","data":{"money":12}})");
  order = client->RequestTopUp(ctx, 10, "alipay");
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().text(), R"(无法解析充值响应："data": "money": expected a string, got number)");
}

TEST_F(TopUpTest, BadRequestsMakeNoCall) {
  // A zero or negative amount and an empty method are all refused before anything is sent, as the
  // empty request log at the end confirms.
  const std::pair<double, const char*> cases[] = {{0, "充值金额必须大于 0"}, {-5, "充值金额必须大于 0"}};
  for (const auto& [amount, want] : cases) {
    auto order = client->RequestTopUp(ctx, amount, "alipay");
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error().text(), want);
  }
  auto no_method = client->RequestTopUp(ctx, 10, "");
  ASSERT_FALSE(no_method);
  EXPECT_EQ(no_method.error().text(), "请选择支付方式");
  EXPECT_EQ(relay.requests().size(), 0u);
}

TEST_F(TopUpTest, PayRenewsAnExpiredLoginOnceAndRetries) {
  // With an expired access token, the first pay call fails; the client refreshes once and resends,
  // giving two pay posts and one refresh. Once the refresh token is revoked as well, the error is
  // ErrSessionExpired.
  relay.expire_access_tokens();
  auto order = client->RequestTopUp(ctx, 10, "alipay");
  ASSERT_TRUE(order) << order.error().text();
  EXPECT_EQ(relay.count("POST", "/api/user/pay"), 2u);
  EXPECT_EQ(relay.count("POST", "/api/user/auth/refresh"), 1u);

  relay.expire_access_tokens();
  relay.revoke_refresh_tokens();
  order = client->RequestTopUp(ctx, 10, "alipay");
  ASSERT_FALSE(order);
  EXPECT_TRUE(order.error().is(ErrSessionExpired));
}

TEST_F(TopUpTest, OrderStatus) {
  relay.add_order(RelayOrder{"DONE1", 50, 49.5, "已完成"});
  relay.add_order(RelayOrder{"LATE1", 10, 10, "已过期"});
  struct Case {
    std::string trade_no, status;
    double amount;
  };
  // The relay's Chinese statuses are normalised. NEW1, unknown to the relay, still reads as
  // pending with amount 0 rather than as an error.
  const Case cases[] = {{"DONE1", "success", 50}, {"LATE1", "expired", 10}, {"NEW1", "pending", 0}};
  for (const auto& tc : cases) {
    auto order = client->TopUpStatus(ctx, tc.trade_no);
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->trade_no, tc.trade_no);
    EXPECT_EQ(order->status, tc.status);
    EXPECT_EQ(order->amount, tc.amount);
  }
  // The status is found by reading the first page, 20 entries, of the user's own top-ups.
  EXPECT_EQ(relay.requests().back().path, "/api/user/topup/self?p=1&page_size=20");
  auto none = client->TopUpStatus(ctx, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "缺少订单号");
}

// Marking the order paid on the relay turns its status to success and raises the quota that Self
// reports.
TEST_F(TopUpTest, PaidOrderRaisesTheBalance) {
  auto order = client->RequestTopUp(ctx, 10, "alipay");
  ASSERT_TRUE(order) << order.error().text();
  int64_t before = client->Self(ctx)->quota;
  ASSERT_EQ(client->TopUpStatus(ctx, order->trade_no)->status, "pending");
  ASSERT_TRUE(relay.mark_paid(order->trade_no));
  EXPECT_EQ(client->TopUpStatus(ctx, order->trade_no)->status, "success");
  EXPECT_GT(client->Self(ctx)->quota, before);
}

TEST_F(TopUpTest, WelcomeBonusReadAndClaimedOnce) {
  relay.set_welcome_bonus(300000);
  auto bonus = client->WelcomeBonus(ctx);
  ASSERT_TRUE(bonus) << bonus.error().text();
  EXPECT_FALSE(bonus->claimed);
  EXPECT_EQ(bonus->quota, 300000);
  EXPECT_EQ(relay.requests().back().method, "GET");

  auto claimed = client->ClaimWelcomeBonus(ctx);
  ASSERT_TRUE(claimed) << claimed.error().text();
  EXPECT_TRUE(claimed->claimed);
  // The expected balance is 2500000 plus the 300000 bonus, so the fake account holds 2500000
  // before the claim.
  EXPECT_EQ(claimed->balance, 2500000 + 300000);
  EXPECT_EQ(relay.requests().back().method, "POST");
  // The claim is a POST with an empty body, and a second claim is refused with a message.
  EXPECT_EQ(relay.requests().back().body, "");

  auto again = client->ClaimWelcomeBonus(ctx);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "欢迎奖励已经领取过了");
}

}  // namespace
}  // namespace quorrin::account
