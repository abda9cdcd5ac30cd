/*
 * Sets up libcurl for the process: one global init guarded by std::call_once, and the options
 * every easy handle gets before its transfer.
 */
#include "platform/curl.hpp"

#include <mutex>

namespace quorrin::platform {

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void curl_common_options(CURL* easy, long max_redirects, char* errbuf) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
  // An empty proxy string turns proxies off, including any named in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
}

}  // namespace quorrin::platform
