// The parts of HttpClient every client shares: the whole-body exchange is
// built on Stream, so a fake client only has to script the stream.
#include "net/http.hpp"

#include "util/strings.hpp"

namespace quorrin::net {

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return "";
}

std::optional<std::string> HttpClient::ProxyFor(const std::string&) const { return std::nullopt; }

Result<Response> HttpClient::Fetch(const ContextPtr& ctx, const Request& req, std::size_t max_body,
                                   ErrorBody error_body) {
  Response resp;
  // Set when this reader stopped the exchange itself; the abort it causes
  // is then no failure.
  bool stopped = false;
  Sink sink;
  sink.on_head = [&](const ResponseHead& head) { resp.head = head; };
  sink.on_body = [&](std::string_view bytes) {
    if (error_body == ErrorBody::skip && resp.head.status != 200) {
      stopped = true;
      return false;
    }
    std::size_t room = max_body - resp.body.size();
    if (bytes.size() > room) {
      resp.body.append(bytes.substr(0, room));
      resp.truncated = true;
      stopped = true;
      return false;
    }
    resp.body.append(bytes);
    return true;
  };
  Status st = Stream(ctx, req, sink);
  if (!st && !stopped) return fail(st.error());
  return resp;
}

}  // namespace quorrin::net
