// Top-up and welcome bonus: ordinary calls of the account service.
#include "account/topup.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "account/client.hpp"
#include "account/urls.hpp"
#include "util/fields.hpp"
#include "util/strings.hpp"

namespace quorrin::account {

namespace {

// Payment types outside this list are marked manual by TopUpInfo.
constexpr std::array<std::string_view, 6> kOnlineGateways = {"alipay", "wxpay", "stripe", "creem", "waffo",
                                                             "waffo_pancake"};

// A whole amount is written as an integer: the service reads it into an
// integer field and refuses "10.0".
Json amountJson(double amount) {
  // The bound keeps the value below 2^53, where every integer is exact and fits int64: 10.0 is
  // sent as 10, 10.5 stays 10.5, and infinity stays a double.
  if (std::trunc(amount) == amount && std::fabs(amount) < 9.0e15) return Json(static_cast<int64_t>(amount));
  return Json(amount);
}

// Keys are tried in order and empty values are skipped; "" when none matches.
std::string firstNonEmpty(const std::map<std::string, std::string>& m, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (auto it = m.find(k); it != m.end() && !it->second.empty()) return it->second;
  }
  return {};
}

}  // namespace

double DecimalOrZero(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "12.5x" and "" give 0, and "inf" or "nan" parse but fail
  // isfinite, also giving 0.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

bool OnlineGateway(std::string_view type) {
  for (auto g : kOnlineGateways) {
    if (g == type) return true;
  }
  return false;
}

std::string ShortestDecimal(double v) {
  std::array<char, 400> buf{};
  // Fixed format without a precision yields the shortest text that reads back exactly; 400 bytes
  // hold any finite double written this way.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

std::string normalizeTopUpStatus(std::string_view status) {
  // Unknown or empty status text falls through to "pending", so a caller keeps polling instead of
  // ending on a text it does not recognise.
  if (status == "success" || status == "成功" || status == "已完成") return "success";
  if (status == "expired" || status == "已过期") return "expired";
  if (status == "failed" || status == "失败") return "failed";
  return "pending";
}

std::string buildPayURL(std::string_view url, const std::map<std::string, std::string>& params) {
  if (url.empty()) return {};
  auto u = ParseWebURL(url);
  if (!u) return {};
  // Without parameters the original text is returned unchanged, not re-encoded.
  if (params.empty()) return std::string(url);
  QueryValues query = ParseQuery(u->query.value_or(""));
  for (const auto& [k, v] : params) {
    if (k != "trade_no") query[k] = {v};
  }
  std::string encoded = EncodeQuery(query);
  if (encoded.empty()) {
    // An empty query is dropped so the address gets no trailing "?".
    u->query.reset();
  } else {
    u->query = std::move(encoded);
  }
  return u->String();
}

Result<account::TopUpInfo> AccountClient::TopUpInfo(const ContextPtr& ctx) {
  account::TopUpInfo info;
  double min_topup = 0;
  TRY(callEnvelope(ctx, "GET", "/api/user/topup/info", nullptr, [&](const Json& d) {
    return Fields(d)
        .numbers("amount_options", info.amount_options)
        .number("min_topup", min_topup)
        .list("pay_methods",
              [&](const Json& m) -> Status {
                TopUpMethod method;
                TRY(Fields(m)
                        .str("name", method.name)
                        .str("type", method.type)
                        .str("icon", method.icon)
                        .str("min_topup", method.min_topup)
                        .status());
                info.pay_methods.push_back(std::move(method));
                return Status{};
              })
        .boolean("enable_online_topup", info.online_enabled)
        .boolean("enable_redemption", info.redemption_enabled)
        .boolean("payment_compliance_confirmed", info.compliance_confirmed)
        .status();
  }));
  // A missing, zero or negative service minimum becomes 1.
  info.min_topup = min_topup > 0 ? min_topup : 1;
  for (auto& m : info.pay_methods) {
    // A method without its own minimum inherits the overall one as text, such as "1" or "2.5".
    if (m.min_topup.empty()) m.min_topup = ShortestDecimal(info.min_topup);
    m.manual = !OnlineGateway(m.type);
  }
  return info;
}

Result<TopUpOrder> AccountClient::RequestTopUp(const ContextPtr& ctx, double amount, const std::string& method) {
  // Written as !(amount > 0) so NaN is rejected along with zero and negatives.
  if (!(amount > 0)) return fail("充值金额必须大于 0");
  if (method.empty()) return fail("请选择支付方式");
  Json body = Json::object();
  body["amount"] = amountJson(amount);
  body["coupon_id"] = 0;
  body["payment_method"] = method;
  auto answer = postJSON(ctx, "/api/user/pay", body, kMaxSmallAnswer);
  if (!answer) {
    const Error& e = answer.error();
    // An exchange that got a non-zero HTTP status keeps its error wrapped under a prefixed
    // message; any other failure is passed on unchanged.
    if (const auto* f = e.find<net::ExchangeFailure>(); f != nullptr && f->status != 0) {
      return fail(Error::wrapped("读取响应失败：" + e.text(), e));
    }
    return fail(e);
  }

  std::string message, url;
  bool success = false;
  std::map<std::string, std::string> data;
  // An immediately invoked lambda, so TRY_ASSIGN's early return leaves only the lambda and every
  // decode failure reaches the single wrap below.
  Status decoded = [&]() -> Status {
    TRY_ASSIGN(Json j, parse_json(answer->body));
    return Fields(j)
        .str("message", message)
        .str("url", url)
        .boolean("success", success)
        .object("data",
                [&](const Json& d) -> Status {
                  for (auto it = d.begin(); it != d.end(); ++it) {
                    // Every value in "data" must be a string; a number stops decoding and names
                    // its key.
                    if (!it->is_string()) {
                      return fail("\"" + it.key() + "\": expected a string, got " + json_type_name(*it));
                    }
                    data[it.key()] = it->get<std::string>();
                  }
                  return {};
                })
        .status();
  }();
  if (!decoded) return fail(Error::wrapped("无法解析充值响应：" + decoded.error().text(), decoded.error()));

  if (message != "success") {
    // The rejection reason comes from data "data", then data "message", else a fixed text.
    std::string reason = firstNonEmpty(data, {"data", "message"});
    return fail(reason.empty() ? std::string("充值请求被拒绝") : reason);
  }
  TopUpOrder order;
  order.pay_url = buildPayURL(url, data);
  if (order.pay_url.empty()) return fail("支付网关没有返回可打开的地址");
  // "out_trade_no" is preferred over "trade_no".
  order.trade_no = firstNonEmpty(data, {"out_trade_no", "trade_no"});
  order.amount = amount;
  // An unparseable "money" gives 0; an absent one leaves the default.
  if (auto it = data.find("money"); it != data.end()) order.money = account::DecimalOrZero(it->second);
  order.params = std::move(data);
  order.status = "pending";
  return order;
}

Result<TopUpOrder> AccountClient::TopUpStatus(const ContextPtr& ctx, const std::string& trade_no) {
  if (trade_no.empty()) return fail("缺少订单号");
  std::optional<TopUpOrder> found;
  // Only the first page of 20 records is searched, so an order not on it is reported as pending
  // below.
  TRY(callEnvelope(ctx, "GET", "/api/user/topup/self?p=1&page_size=20", nullptr, [&](const Json& d) {
    return Fields(d)
        .list("items",
              [&](const Json& item) -> Status {
                TopUpOrder o;
                std::string status;
                TRY(Fields(item)
                        .str("trade_no", o.trade_no)
                        .number("amount", o.amount)
                        .number("money", o.money)
                        .str("status", status)
                        .status());
                // The first matching record wins; later duplicates are ignored.
                if (!found && o.trade_no == trade_no) {
                  o.status = normalizeTopUpStatus(status);
                  found = std::move(o);
                }
                return Status{};
              })
        .status();
  }));
  if (found) return *found;
  // A not-found order is reported pending with only its number filled in.
  TopUpOrder pending;
  pending.trade_no = trade_no;
  pending.status = "pending";
  return pending;
}

Result<account::WelcomeBonus> AccountClient::WelcomeBonus(const ContextPtr& ctx) {
  // GET reads the bonus and POST claims it; both answers decode into the same record.
  return call<account::WelcomeBonus>(ctx, "GET", "/api/user/welcome_bonus", ReadRecord<account::WelcomeBonus>);
}

Result<account::WelcomeBonus> AccountClient::ClaimWelcomeBonus(const ContextPtr& ctx) {
  return call<account::WelcomeBonus>(ctx, "POST", "/api/user/welcome_bonus", ReadRecord<account::WelcomeBonus>);
}

}  // namespace quorrin::account
