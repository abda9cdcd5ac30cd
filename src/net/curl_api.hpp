// The libcurl functions the client calls, loaded from the library on first
// use rather than linked: starting the program then maps neither libcurl nor
// its dozens of dependencies, and only a program that makes an HTTP
// exchange pays for them. Internal to net/.
#pragma once

#include <curl/curl.h>

#include "util/error.hpp"

namespace quorrin::net {

struct CurlApi {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The loaded functions, with curl_global_init done. Thread-safe; the first
// call loads, later calls return the same table (or the same error: "cannot
// load libcurl.so.4: ...").
Result<const CurlApi*> Curl();

}  // namespace quorrin::net
