// libcurl set-up shared by every HTTP client of the program.
#pragma once

#include <curl/curl.h>

namespace quorrin::platform {

// curl_global_init, once per process; call before creating a handle.
void curl_init_once();

// What every transfer gets: http and https only, for redirects too (at most
// `max_redirects` of them), no proxy from the environment, no signals (the
// transfers run on worker threads), and error texts into `errbuf`, which
// must hold CURL_ERROR_SIZE bytes and outlive the transfer.
void curl_common_options(CURL* easy, long max_redirects, char* errbuf);

}  // namespace quorrin::platform
