/*
 * Runs one GET through libcurl. A Sink collects the body up to a byte cap, and a progress callback
 * aborts the transfer once the context is done. The result maps curl's code to a response or an
 * error, and a body cut at the cap still counts as success.
 */
#include "skills/http_get.hpp"

#include <fmt/format.h>

#include "platform/curl.hpp"

namespace quorrin::skills {

namespace {

struct Sink {
  std::string* body;
  size_t max;
  bool cut = false;
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // This stays non-negative because the body never exceeds max: with max 100 and a body of 90, a
  // 30-byte chunk keeps 10 bytes and stops.
  size_t room = sink->max - sink->body->size();
  if (len > room) {
    sink->body->append(data, room);
    sink->cut = true;
    return 0;  // stop the transfer; what was read is kept
  }
  sink->body->append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<Context*>(user);
  // A nonzero return makes curl abort the transfer; without a context nothing aborts.
  return (ctx != nullptr && ctx->done()) ? 1 : 0;
}

}  // namespace

std::string escape_path(std::string_view s, bool keep_slash) {
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~' || (keep_slash && c == '/');
    // A space, byte 0x20, becomes "%20"; every byte above 0x7F is escaped on its own.
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<HttpResponse> http_get(const ContextPtr& ctx, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, size_t max_bytes,
                              std::chrono::seconds timeout) {
  platform::curl_init_once();
  if (ctx) TRY(ctx->check());
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return fail("curl: cannot create a handle");
  HttpResponse resp;
  Sink sink{&resp.body, max_bytes};
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hdrs);
  char errbuf[CURL_ERROR_SIZE] = {0};
  platform::curl_common_options(easy, 10L, errbuf);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, ctx.get());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  CURLcode rc = curl_easy_perform(easy);
  // The status is read before cleanup, which frees the handle; when no reply was received it stays
  // 0.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &resp.status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(hdrs);

  // Returning 0 from on_write makes curl stop with CURLE_WRITE_ERROR; only when the sink cut the
  // body is that the expected stop.
  if (rc == CURLE_WRITE_ERROR && sink.cut) return resp;
  if (rc != CURLE_OK) {
    if (ctx) {
      // A cancelled context reports its own error rather than curl's abort code.
      if (auto e = ctx->err()) return fail(*e);
    }
    return fail(fmt::format("Get {}: {}", url, curl_easy_strerror(rc)));
  }
  return resp;
}

}  // namespace quorrin::skills
