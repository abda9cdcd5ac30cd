// The one HTTP layer of the program: the chat client, skill downloads,
// web_fetch and the account client all talk through an HttpClient.
//
// An exchange is either streamed (Stream: the head, then body bytes as they
// arrive, for server-sent events) or read whole (Fetch: the body capped at a
// size the caller names). Every exchange:
//   - ends at once when its context is cancelled or passes its deadline; the
//     error then wraps the context's own error (is_cancellation holds);
//   - has an overall time-out (redirects included; zero means none, so that
//     only the context ends a long stream) and a connect time-out;
//   - follows at most `max_redirects` redirects, over http and https only;
//   - never consults proxy settings of the environment;
//   - speaks HTTP/2 over TLS when the server offers it;
//   - sends the request's cookies and reports the Set-Cookie headers of the
//     final answer, parsed. No cookie is remembered between exchanges, and
//     cookies and the Authorization header are not carried to another host
//     by a redirect.
// An HTTP error status is no failure: it reaches the caller as the head.
//
// Thread-safety: an HttpClient is shared by many threads; each exchange runs
// on the calling thread. Finished connections are kept for reuse by the
// next exchange of the same client.
//
// NewHttpClient chooses per exchange: plain http:// through a small built-in
// HTTP/1.1 client (http_plain_posix.cpp), anything else through libcurl
// (http_curl.cpp). Tests and other clients implement the same interface (a
// scripted one is in tests/support/scripted_http.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/cookie.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace quorrin::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` (compared ignoring ASCII case), or "".
std::string HeaderValue(const Headers& headers, std::string_view name);

// Whether to ask for compressed bodies (gzip, br, zstd, deflate), which are
// then decoded before they reach the caller.
enum class Compressed { no, yes };

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::vector<Cookie> cookies;           // sent as one Cookie header, name=value only
  std::string body;                      // sent with every method but GET
  std::chrono::milliseconds timeout{0};  // whole exchange; zero: none
  std::chrono::milliseconds connect_timeout{30000};
  int max_redirects = 10;  // zero: a redirect answer is the answer
  Compressed compressed = Compressed::no;
};

// The final answer's head (after redirects).
struct ResponseHead {
  int status = 0;
  std::string status_text;      // "404 Not Found"; the number alone when no reason is known
  std::string url;              // of the request that produced this answer
  Headers headers;              // as received, in order
  std::vector<Cookie> cookies;  // the answer's Set-Cookie headers, parsed

  std::string header(std::string_view name) const { return HeaderValue(headers, name); }
};

// Receives a streamed answer on the thread that called Stream.
struct Sink {
  // Once, before the first body byte (or at the end for an empty body).
  std::function<void(const ResponseHead&)> on_head;
  // Body bytes in arrival order; returning false aborts the exchange with
  // the error "http transport: transfer aborted by the reader".
  std::function<bool(std::string_view bytes)> on_body;
  // Set (from on_body) once the reader has all it needs: if the server has
  // not ended the answer by then, the exchange ends without error.
  std::optional<std::chrono::steady_clock::time_point> complete_by;
};

// What is known about a failed exchange, as the payload of its error
// (Error::find<ExchangeFailure>()).
struct ExchangeFailure {
  std::string reason;     // the transport's own words, without method and URL
  int status = 0;         // the final answer's status when its head had arrived, else 0
  std::string final_url;  // the URL the failure happened at
};

// Whether Fetch reads the body of an answer other than 200.
enum class ErrorBody { read, skip };

struct Response {
  ResponseHead head;
  std::string body;
  bool truncated = false;  // the answer had more than the cap; `body` holds the cap
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Runs one exchange to its end. Fails when no complete answer arrived: a
  // network failure or time-out ("<Method> \"<url>\": <reason>" before the
  // head, the reason alone after it), a broken body, an abort by the sink,
  // or cancellation. Every failure carries an ExchangeFailure payload.
  virtual Status Stream(const ContextPtr& ctx, const Request& req, Sink& sink) = 0;

  // The proxy this client would use for `url`: none, as proxy settings of
  // the environment are never consulted.
  virtual std::optional<std::string> ProxyFor(const std::string& url) const;

  // The whole answer, its body cut at `max_body` bytes (reading stops there
  // and the rest is not waited for). With ErrorBody::skip the body of an
  // answer other than 200 is not read. Failures as for Stream.
  Result<Response> Fetch(const ContextPtr& ctx, const Request& req, std::size_t max_body,
                         ErrorBody error_body = ErrorBody::read);
};

struct ClientOptions {
  long keepalive_s = 30;     // TCP keep-alive of open connections
  long max_idle_age_s = 90;  // an idle connection older than this is not reused
  long max_idle_connections = 100;
};

// The client of the program: plain http:// exchanges go through the small
// built-in client, so a program that talks only to such an endpoint never
// loads libcurl; https (and a redirect to it) through libcurl, loaded by its
// first exchange. Proxies of the environment are ignored by both.
std::shared_ptr<HttpClient> NewHttpClient(const ClientOptions& opts = {});

// The libcurl client for every URL.
std::shared_ptr<HttpClient> NewCurlClient(const ClientOptions& opts = {});

// Whether an exchange with `url` through NewHttpClient's client loads
// libcurl (worth a Preload ahead of it).
bool NeedsCurl(std::string_view url);

// Starts loading libcurl on a thread of its own and returns at once, so that
// a program about to make its first exchange need not wait for the loader
// after its other preparations.
void Preload();

}  // namespace quorrin::net
