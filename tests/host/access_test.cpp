// The browser host's access rules as pure functions: a row per request.
#include <gtest/gtest.h>

#include "host/access.hpp"
#include "host/http_front.hpp"

namespace quorrin::host::test {
namespace {

// The port CheckAccess is told it serves on. The Host header, the Origin and the cookie name
// "quorrin_8765" must all agree with it, and the "other port" and "cookie of another port" rows
// depend on that.
constexpr int kPort = 8765;
// The token has the full 64 characters. The "token one longer" row appends one more 'a', so a
// check that only compared a prefix would let that row through.
const std::string kToken(64, 'a');

TEST(Access, Rules) {
  const std::string bearer = "Bearer " + kToken;
  const std::string cookie = "quorrin_8765=" + kToken;
  // An empty origin means no Origin header was sent at all. address_token is the value of the
  // address's token parameter, and cookies holds each Cookie header separately.
  struct Case {
    const char* name;
    std::string method, host;
    std::optional<std::string> origin;
    std::string authorization;
    std::vector<std::string> cookies;
    std::optional<std::string> address_token;
    Access want;
  } cases[] = {
      {"bearer", "GET", "127.0.0.1:8765", {}, bearer, {}, {}, Access::Allowed},
      {"bearer, any case", "GET", "127.0.0.1:8765", {}, "bearer " + kToken, {}, {}, Access::Allowed},
      {"cookie among others", "GET", "localhost:8765", {}, "", {"a=b; " + cookie + "; c=d"}, {}, Access::Allowed},
      {"cookie in a second header", "GET", "localhost:8765", {}, "", {"a=b", cookie}, {}, Access::Allowed},
      {"nothing", "GET", "127.0.0.1:8765", {}, "", {}, {}, Access::Unauthorized},
      {"empty bearer", "GET", "127.0.0.1:8765", {}, "Bearer ", {}, {}, Access::Unauthorized},
      {"token one longer", "GET", "127.0.0.1:8765", {}, bearer + "a", {}, {}, Access::Unauthorized},
      {"cookie of another port", "GET", "127.0.0.1:8765", {}, "", {"quorrin_1=" + kToken}, {}, Access::Unauthorized},
      {"cookie name as a suffix", "GET", "127.0.0.1:8765", {}, "", {"xquorrin_8765=" + kToken}, {}, Access::Unauthorized},
      {"foreign host", "GET", "evil.test:8765", {}, bearer, {}, {}, Access::Forbidden},
      {"host without port", "GET", "127.0.0.1", {}, bearer, {}, {}, Access::Forbidden},
      {"other port", "GET", "127.0.0.1:8766", {}, bearer, {}, {}, Access::Forbidden},
      {"no host", "GET", "", {}, bearer, {}, {}, Access::Forbidden},
      {"host checked before the token", "GET", "evil.test", {}, "", {}, kToken, Access::Forbidden},
      {"token in the address", "GET", "localhost:8765", {}, "", {}, kToken, Access::TradeToken},
      {"wrong token in the address", "GET", "localhost:8765", {}, bearer, {}, "abc", Access::Unauthorized},
      {"token in a POST's address is no login", "POST", "127.0.0.1:8765", {}, "", {}, kToken, Access::Unauthorized},
      {"same-origin post", "POST", "127.0.0.1:8765", "http://127.0.0.1:8765", bearer, {}, {}, Access::Allowed},
      {"localhost post", "POST", "127.0.0.1:8765", "http://localhost:8765", bearer, {}, {}, Access::Allowed},
      {"post without origin", "POST", "127.0.0.1:8765", {}, bearer, {}, {}, Access::Allowed},
      {"cross-origin post", "POST", "127.0.0.1:8765", "http://evil.test", bearer, {}, {}, Access::Forbidden},
      {"null origin post", "POST", "127.0.0.1:8765", "null", bearer, {}, {}, Access::Forbidden},
      {"https origin", "POST", "127.0.0.1:8765", "https://127.0.0.1:8765", bearer, {}, {}, Access::Forbidden},
      {"cross-origin get is a read of our own page", "GET", "127.0.0.1:8765", "http://evil.test", bearer, {}, {},
       Access::Allowed},
      {"cross-origin post without login", "POST", "127.0.0.1:8765", "http://evil.test", "", {}, {},
       Access::Unauthorized},
  };
  // Each row is copied field by field into an AccessRequest. An absent optional leaves its field
  // at the default, which is how "no Origin" and "no token in the address" are expressed.
  for (const auto& c : cases) {
    AccessRequest r;
    r.method = c.method;
    r.host = c.host;
    if (c.origin) r.origin = *c.origin;
    r.authorization = c.authorization;
    for (const auto& k : c.cookies) r.cookies.push_back(k);
    if (c.address_token) r.address_token = *c.address_token;
    AccessVerdict v = CheckAccess(r, kPort, kToken);
    EXPECT_EQ(v.access, c.want) << c.name;
    // The verdict carries text exactly when the request is refused (Unauthorized or Forbidden).
    // Allowed and TradeToken come with empty text.
    EXPECT_EQ(v.text.empty(), c.want == Access::Allowed || c.want == Access::TradeToken) << c.name;
  }
  // The cookie for port 8765 is named "quorrin_8765", is scoped to the whole site and is hidden
  // from scripts.
  EXPECT_EQ(AccessCookie(kPort, kToken), "quorrin_8765=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST(Access, RequestHeads) {
  // Header lookup ignores case: "host" finds "Host". Both Cookie headers, "cookie" and "Cookie",
  // are returned in order, with the spaces around "  c=d " trimmed.
  auto head = ParseRequestHead("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:1\r\ncookie: a=b\r\nCookie:  c=d \r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/api/events");
  EXPECT_EQ(head->header("host"), "127.0.0.1:1");
  EXPECT_EQ(head->all("Cookie"), (std::vector<std::string_view>{"a=b", "c=d"}));
  // Each of these is refused: an empty head, no request line, a method alone, a missing version, a
  // version other than HTTP, an empty method, a header line without a colon, and a colon with no
  // name.
  for (const char* bad : {"", "\r\n\r\n", "GET\r\n\r\n", "GET /\r\n\r\n", "GET / FTP/1\r\n\r\n", " / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1\r\nno colon\r\n\r\n", "GET / HTTP/1.1\r\n: empty name\r\n\r\n"}) {
    EXPECT_FALSE(ParseRequestHead(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorrin::host::test
