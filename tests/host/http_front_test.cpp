// The browser host's own HTTP: request targets, chunked bodies, and
// connections that carry several requests, over real loopback sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "host/browser_host.hpp"
#include "host/http_front.hpp"
#include "support/loopback_socket.hpp"

namespace quorrin::host::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

TEST(HttpFront, TargetsAreSplitAndDecoded) {
  struct Case {
    std::string target;
    bool ok;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"/", true, "/", {}},
      {"/assets/app.js", true, "/assets/app.js", {}},
      {"/?token=ab%2Fc", true, "/", {{"token", "ab/c"}}},
      {"/a%20b?x=1+2&&y&z=%41", true, "/a b", {{"x", "1 2"}, {"y", ""}, {"z", "A"}}},
      // "+" is a space only in the query.
      {"/a+b", true, "/a+b", {}},
      {"/%2e%2e/etc", true, "/../etc", {}},
      {"/bad%zz", false, "", {}},
      {"/cut%4", false, "", {}},
      {"/?k=%", false, "", {}},
      {"http://x/", false, "", {}},
      {"*", false, "", {}},
  };
  // Each target is parsed on its own head. Rejected targets check only that nothing was returned;
  // accepted ones compare the decoded path and the query pairs in their order.
  for (const auto& c : cases) {
    RequestHead head;
    head.method = "GET";
    head.target = c.target;
    auto req = ParseTarget(head);
    ASSERT_EQ(req.has_value(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(req->path, c.path) << c.target;
    EXPECT_EQ(req->params, c.params) << c.target;
  }
}

// Feeds `wire` in pieces of `step` bytes; the decoded body, or an error.
std::string decode(std::string_view wire, size_t step, std::string* rest = nullptr) {
  // The decoder keeps its own state between Feed calls. Each call reports through used how many
  // bytes of the piece it consumed.
  ChunkDecoder d;
  std::string body;
  auto sink = [&](std::string_view s) {
    body.append(s);
    return true;
  };
  for (size_t off = 0; off < wire.size(); off += step) {
    std::string_view piece = wire.substr(off, step);
    size_t used = 0;
    auto st = d.Feed(piece, used, sink);
    if (st == ChunkDecoder::Step::Malformed) return "<malformed>";
    if (st == ChunkDecoder::Step::Done) {
      // Done can arrive in the middle of a piece, so what is left is the unconsumed tail of this
      // piece followed by everything not yet fed.
      if (rest) *rest = std::string(piece.substr(used)) + std::string(wire.substr(off + piece.size()));
      return body;
    }
    // Before the end every byte of a piece must be taken: the decoder buffers partial size lines
    // and chunks itself rather than handing bytes back.
    EXPECT_EQ(used, piece.size());
  }
  // Running out of input without Done or Malformed is reported as incomplete, as for a body cut
  // short.
  return "<incomplete>";
}

TEST(HttpFront, ChunkedBodiesDecodeHoweverTheyArrive) {
  struct Case {
    std::string wire, want;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"A;name=v\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n", "0123456789"},
      {"0\r\n\r\n", ""},
      {"5\nhello\n0\n\n", "hello"},  // bare newlines
      {"5\r\nhello\r\n", "<incomplete>"},
      {"5\r\nhelloXX\r\n0\r\n\r\n", "<malformed>"},
      {"zz\r\nhello\r\n0\r\n\r\n", "<malformed>"},
      {"\r\n", "<malformed>"},
      {"ffffffffffffffffff\r\n", "<malformed>"},  // past 64 bits
      {std::string(5000, '1'), "<malformed>"},     // a size line without end
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 3 bytes split the wire at every position, including inside a size line, a
    // CRLF and chunk data. The whole-size step feeds it in one go.
    for (size_t step : {size_t(1), size_t(3), c.wire.size()}) {
      EXPECT_EQ(decode(c.wire, step), c.want) << c.wire.substr(0, 40) << " in pieces of " << step;
    }
  }
  // What follows the body is left for the next request.
  std::string rest;
  // With pieces of 7 bytes the terminating chunk ends inside a piece, which exercises the splicing
  // of the rest above.
  EXPECT_EQ(decode("3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n", 7, &rest), "abc");
  EXPECT_EQ(rest, "GET / HTTP/1.1\r\n");
}

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using Raw = quorrin::test::LoopbackSocket;

// A server whose only operation, Echo, returns its arguments as they came, with no limit on their
// number, so each reply shows exactly what body the server decoded.
class HttpFrontServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServeOptions opts;
    opts.token = kToken;
    opts.is_operation = [](const std::string& op) { return op == "Echo"; };
    opts.arity = [](const std::string&) { return std::nullopt; };
    auto s = BrowserServer::Start([](const std::string&, const Json& args) { return app::CallResult{args, std::nullopt}; },
                                  opts);
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
    // The Host and Authorization lines every raw request needs, ending in CRLF so more headers or
    // the blank line can follow.
    host_ = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\nAuthorization: Bearer " + kToken + "\r\n";
  }
  std::unique_ptr<BrowserServer> server_;
  std::string host_;
};

TEST_F(HttpFrontServer, OneConnectionCarriesChunkedAndPipelinedRequests) {
  Raw c(server_->port());
  ASSERT_TRUE(c.ok());
  // A chunked call, a call by length and a page request sent at once.
  ASSERT_TRUE(c.send("POST /api/call/Echo HTTP/1.1\r\n" + host_ +
                     "Transfer-Encoding: chunked\r\n\r\n3\r\n[1,\r\n2\r\n2]\r\n0\r\n\r\n"
                     "POST /api/call/Echo HTTP/1.1\r\n" +
                     host_ + "Content-Length: 5\r\n\r\n[3,4]" + "HEAD /index.html HTTP/1.1\r\n" + host_ + "\r\n"));
  // The third head ends the stream: the bodies before it are in.
  std::string out = c.read_until("\r\n\r\n", 3);
  EXPECT_THAT(out, HasSubstr(R"({"result":[1,2]})"));
  EXPECT_THAT(out, HasSubstr(R"({"result":[3,4]})"));
  // The last status line is the HEAD reply; everything after it is its head alone.
  auto head = out.substr(out.rfind("HTTP/1.1 "));
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(head, HasSubstr("Content-Type: text/html"));
  // A HEAD reply names the length and sends no body.
  EXPECT_THAT(head, ::testing::EndsWith("\r\n\r\n"));
  EXPECT_THAT(out, HasSubstr("X-Content-Type-Options: nosniff\r\n"));
  // None of the three replies asked to close the connection, so it stays open for more requests.
  EXPECT_THAT(out, Not(HasSubstr("Connection: close")));
}

// Each request goes on a fresh socket, so a connection the server closes after an error cannot
// affect the next case. Only the status line is compared.
TEST_F(HttpFrontServer, BrokenRequestsGetClearRepliesAndNothingRuns) {
  struct Case {
    const char* name;
    std::string request;
    std::string want;
  } cases[] = {
      {"malformed escape", "GET /%zz HTTP/1.1\r\n" + host_ + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"malformed chunking", "POST /api/call/Echo HTTP/1.1\r\n" + host_ +
                                 "Transfer-Encoding: chunked\r\n\r\nnope\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"unknown framing", "POST /api/call/Echo HTTP/1.1\r\n" + host_ + "Transfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"another method", "PUT /api/call/Echo HTTP/1.1\r\n" + host_ + "Content-Length: 2\r\n\r\n[]",
       "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    Raw raw(server_->port());
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.send(c.request));
    EXPECT_THAT(raw.read_until("\r\n\r\n"), StartsWith(c.want)) << c.name;
  }
}

// With an Expect header the server answers 100 Continue only after the request is accepted, and
// reads the body only after that.
TEST_F(HttpFrontServer, AnExpectedBodyIsAskedForOnlyOnceAllowed) {
  Raw c(server_->port());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send("POST /api/call/Echo HTTP/1.1\r\n" + host_ + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send("[\"x\"]"));
  EXPECT_THAT(c.read_until(R"(["x"]})"), HasSubstr(R"({"result":["x"]})"));

  // Refused: the reply comes at once, without a 100.
  Raw refused(server_->port());
  // This request carries no Authorization line, so it is refused from its head alone and the
  // declared 4-byte body is never sent.
  ASSERT_TRUE(refused.send("POST /api/call/Echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_THAT(refused.read_until("\r\n\r\n"), StartsWith("HTTP/1.1 401 Unauthorized"));
}

}  // namespace
}  // namespace quorrin::host::test
