#include "account/transport.hpp"

#include <fmt/format.h>

#include "account/urls.hpp"
#include "util/quote.hpp"

namespace quorrin::account {

Status CheckRequestURL(std::string_view url) {
  if (ParseWebURL(url)) return {};
  return fail(Error::wrap("build request", Error("invalid URL " + quote(url))));
}

Error ExchangeError(std::string_view target, const Error& err) {
  if (const auto* f = err.find<net::ExchangeFailure>(); f != nullptr && f->status != 0) {
    return Error::wrap("read response", err);
  }
  return Error::wrap(fmt::format("connect to {} failed", target), err);
}

std::shared_ptr<net::HttpClient> SharedHttp() {
  static const std::shared_ptr<net::HttpClient> http = net::NewHttpClient();
  return http;
}

}  // namespace quorrin::account
