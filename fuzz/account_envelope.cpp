// The account service's answers: the first byte picks the call and the
// answer's status, the rest is the body. Whatever the body, a call gives a
// record or an error; texts handed on are valid UTF-8, records render to
// JSON, and the access token never shows in an error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/client.hpp"
#include "account/records.hpp"
#include "util/context.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace {

using namespace quorrin;

// The access token set on every client; an error may echo the body, so its absence from error
// texts is checked only when the input itself does not contain it.
constexpr const char* kToken = "fuzz-access-3f9c2a";

// Every exchange answers with the same status and body.
class FixedHttp final : public net::HttpClient {
 public:
  FixedHttp(int status, std::string body) : status_(status), body_(std::move(body)) {}

  // Each exchange answers with the fixed status and body, echoes the request URL and carries a
  // refresh cookie. After four exchanges it fails, which bounds any retry or token-refresh loop
  // within one fuzz run.
  Status Stream(const ContextPtr&, const net::Request& req, net::Sink& sink) override {
    if (++exchanges_ > 4) return fail("fixed http: too many exchanges");
    net::ResponseHead head;
    head.status = status_;
    head.status_text = std::to_string(status_);
    head.url = req.url;
    head.cookies.push_back(net::Cookie{account::kRefreshCookie, "fuzz-refresh"});
    if (sink.on_head) sink.on_head(head);
    // Two pieces, so a reader that keeps state between pieces is exercised.
    std::string_view b(body_);
    // The body is split at its midpoint, e.g. 5 bytes go out as pieces of 2 and 3; an empty body
    // sends no piece at all.
    std::size_t half = b.size() / 2;
    if (sink.on_body && !b.empty()) {
      // A reader returning false stops the transfer with a transport-style error, so early-abort
      // paths are exercised as well.
      if (!sink.on_body(b.substr(0, half))) return fail("http transport: transfer aborted by the reader");
      if (!sink.on_body(b.substr(half))) return fail("http transport: transfer aborted by the reader");
    }
    return {};
  }

 private:
  int status_;
  std::string body_;
  int exchanges_ = 0;
};

void check(bool ok) {
  // Trapping makes the fuzzer record the input as a crash.
  if (!ok) __builtin_trap();
}

template <typename T>
void checkError(const Result<T>& r, std::string_view input) {
  // A successful result has no error text to check.
  if (r) return;
  std::string text = r.error().text();
  check(utf8::valid(text));
  if (input.find(kToken) == std::string_view::npos) check(text.find(kToken) == std::string::npos);
}

void checkJson(const Json& j) { check(utf8::valid(dump_json(j))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Half of the eight entries are 200 so success paths are reached often; the others cover auth,
  // rate-limit and server errors, and 201 is an unusual success.
  static const int kStatus[] = {200, 200, 200, 200, 401, 429, 500, 201};
  // The low nibble picks the call, and values 10 to 15 fall to the default branch and do nothing.
  // Bits 4 to 6 pick the status and bit 7 is ignored: 0x52 gives call 2 (Tokens) with status 429.
  const int call = data[0] & 0x0f;
  const int status = kStatus[(data[0] >> 4) & 0x07];
  // Everything after the selector byte is the body of every answer.
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto http = std::make_shared<FixedHttp>(status, std::string(input));
  account::AccountClient client("http://127.0.0.1:9", http);
  client.SetToken(kToken);
  client.SetRefreshToken("fuzz-refresh");
  ContextPtr ctx = Context::background();

  switch (call) {
    case 0: {
      auto r = client.Login(ctx, "user", "password");
      checkError(r, input);
      if (r) checkJson(account::AccountUserToJson(*r));
      break;
    }
    case 1: {
      auto r = client.Self(ctx);
      checkError(r, input);
      if (r) checkJson(account::AccountUserToJson(*r));
      break;
    }
    case 2: {
      auto r = client.Tokens(ctx);
      checkError(r, input);
      if (r) {
        for (const auto& t : *r) {
          checkJson(account::ApiTokenToJson(t));
          check(utf8::valid(account::MaskKey(t.key)));
        }
      }
      break;
    }
    case 3: {
      auto r = client.TokenKey(ctx, 7);
      checkError(r, input);
      break;
    }
    case 4: {
      auto r = client.TopUpInfo(ctx);
      checkError(r, input);
      // A top-up info record that parses must carry a minimum of at least 1.
      if (r) check(r->min_topup >= 1);
      break;
    }
    case 5: {
      auto r = client.RequestTopUp(ctx, 10, "alipay");
      checkError(r, input);
      if (r) {
        check(!r->pay_url.empty());
        checkJson(account::TopUpOrderToJson(*r));
      }
      break;
    }
    case 6: {
      auto r = client.TopUpStatus(ctx, "T1");
      checkError(r, input);
      if (r) {
        const std::string& s = r->status;
        // Only these four order states may come out of a parsed status answer.
        check(s == "pending" || s == "success" || s == "expired" || s == "failed");
      }
      break;
    }
    case 7: {
      auto r = client.WelcomeBonus(ctx);
      checkError(r, input);
      if (r) checkJson(account::WelcomeBonusToJson(*r));
      break;
    }
    case 8: {
      auto r = client.ClaimWelcomeBonus(ctx);
      checkError(r, input);
      break;
    }
    case 9: {
      Status s = client.refreshAccessToken(ctx);
      checkError(s, input);
      break;
    }
    default:
      break;
  }
  return 0;
}
