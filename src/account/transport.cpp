/*
 * Builds one HTTP client on first call and returns that same one to every later caller.
 */
#include "account/transport.hpp"

namespace quorrin::account {

std::shared_ptr<net::HttpClient> SharedHttp() {
  static const std::shared_ptr<net::HttpClient> http = net::NewHttpClient();
  return http;
}

}  // namespace quorrin::account
