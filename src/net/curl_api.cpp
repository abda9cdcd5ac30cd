/*
 * Loads libcurl at run time, binds each function the client uses into a CurlApi table and runs
 * curl_global_init once; Curl caches that outcome for the life of the process.
 */
#include "net/curl_api.hpp"

#include "platform/shared_library.hpp"

namespace quorrin::net {

namespace {

constexpr platform::SharedLibrary::FileNames kCurlFile{"libcurl.so.4", "libcurl.4.dylib", "libcurl.dll"};

Result<CurlApi> load() {
  TRY_ASSIGN(auto lib, platform::SharedLibrary::Load(kCurlFile));
  CurlApi c{};
  // curl_global_init is bound only to be called here, so the table has no slot for it.
  decltype(&::curl_global_init) global_init = nullptr;
  TRY(lib.Bind({
      {"curl_global_init", global_init},
      {"curl_easy_init", c.easy_init},
      {"curl_easy_cleanup", c.easy_cleanup},
      {"curl_easy_reset", c.easy_reset},
      {"curl_easy_setopt", c.easy_setopt},
      {"curl_easy_getinfo", c.easy_getinfo},
      {"curl_easy_strerror", c.easy_strerror},
      {"curl_multi_init", c.multi_init},
      {"curl_multi_cleanup", c.multi_cleanup},
      {"curl_multi_setopt", c.multi_setopt},
      {"curl_multi_add_handle", c.multi_add_handle},
      {"curl_multi_remove_handle", c.multi_remove_handle},
      {"curl_multi_perform", c.multi_perform},
      {"curl_multi_poll", c.multi_poll},
      {"curl_multi_wakeup", c.multi_wakeup},
      {"curl_multi_info_read", c.multi_info_read},
      {"curl_multi_strerror", c.multi_strerror},
      {"curl_slist_append", c.slist_append},
      {"curl_slist_free_all", c.slist_free_all},
  }));
  // A failed global init turns the whole load into an error, reported with the library's own
  // message for the code.
  if (CURLcode rc = global_init(CURL_GLOBAL_ALL); rc != CURLE_OK) {
    return fail("cannot initialise " + lib.name() + ": " + c.easy_strerror(rc));
  }
  return c;
}

}  // namespace

Result<const CurlApi*> Curl() {
  // A function-local static is initialised once, even under concurrent first calls. A failed load
  // is cached too, so later calls return the same error without retrying.
  static const Result<CurlApi> loaded = load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace quorrin::net
