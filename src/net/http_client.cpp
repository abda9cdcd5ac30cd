// Which client carries an exchange. Plain http:// goes through the small
// built-in client (no libcurl to load, no TLS to set up); everything else,
// and whatever the small client hands on, through libcurl, created on
// first use so that a program that never needs it never loads it.
#include <mutex>

#include "net/http.hpp"
#include "net/http_plain.hpp"

namespace quorrin::net {

namespace {

bool plainClientTakes(std::string_view url) {
#ifdef _WIN32
  (void)url;
  return false;
#else
  auto u = ParsePlainUrl(url);
  return u && u->scheme == "http";
#endif
}

class ChoosingClient final : public HttpClient {
 public:
  explicit ChoosingClient(const ClientOptions& opts) : opts_(opts) {
#ifndef _WIN32
    plain_ = NewPlainClient(opts, [this] { return curl(); });
#endif
  }

  Status Stream(const ContextPtr& ctx, const Request& req, Sink& sink) override {
    if (plain_ && plainClientTakes(req.url)) return plain_->Stream(ctx, req, sink);
    return curl()->Stream(ctx, req, sink);
  }

 private:
  std::shared_ptr<HttpClient> curl() {
    std::lock_guard lock(mu_);
    if (!curl_) curl_ = NewCurlClient(opts_);
    return curl_;
  }

  ClientOptions opts_;
  std::shared_ptr<HttpClient> plain_;
  std::mutex mu_;
  std::shared_ptr<HttpClient> curl_;
};

}  // namespace

bool NeedsCurl(std::string_view url) { return !plainClientTakes(url); }

std::shared_ptr<HttpClient> NewHttpClient(const ClientOptions& opts) { return std::make_shared<ChoosingClient>(opts); }

}  // namespace quorrin::net
