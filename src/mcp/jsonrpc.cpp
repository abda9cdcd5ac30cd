/*
 * Decodes each line the server sends into an Incoming message, checking the type of every member
 * it reads, and encodes outgoing requests and notifications as one compact line whose params keys
 * are sorted. Error members become readable text through RpcErrorText, which ToError reuses, so
 * both forms of an error read the same.
 */
#include "mcp/jsonrpc.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quorrin::mcp {

// A null pointer gives "unknown error"; the data part appears only when data is non-null, and
// DecodeIncoming leaves it null when the member is absent.
std::string RpcErrorText(const RpcError* e) {
  if (e == nullptr) return "unknown error";
  if (!e->data.is_null()) return fmt::format("mcp: {} (code {}, data {})", e->message, e->code, dump_json(e->data));
  return fmt::format("mcp: {} (code {})", e->message, e->code);
}

Error ToError(const RpcError& e) { return Error(RpcErrorText(&e)); }

Result<Incoming> DecodeIncoming(std::string_view line) {
  TRY_ASSIGN(Json j, parse_json(line));
  if (!j.is_object()) return fail("message is not an object");
  Incoming in;
  if (!json_read_string(j, "jsonrpc", in.jsonrpc) || !json_read_string(j, "method", in.method)) {
    return fail("message has a member of the wrong type");
  }
  // An absent or null id leaves in.id empty, which marks a notification. Unsigned values above
  // INT64_MAX are refused instead of wrapping (2^63 fails), and fractional or string ids fail too.
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      uint64_t v = it->get<uint64_t>();
      if (v > static_cast<uint64_t>(INT64_MAX)) return fail("id out of range");
      in.id = static_cast<int64_t>(v);
    } else if (it->is_number_integer()) {
      in.id = it->get<int64_t>();
    } else {
      return fail("id is not an integer");
    }
  }
  // params and result are copied whatever their JSON type; when absent they stay null.
  if (auto it = j.find("params"); it != j.end()) in.params = *it;
  if (auto it = j.find("result"); it != j.end()) in.result = *it;
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("error is not an object");
    RpcError e;
    // A missing or null code keeps the default 0.
    if (auto c = it->find("code"); c != it->end() && !c->is_null()) {
      if (!c->is_number_integer()) return fail("error code is not an integer");
      e.code = c->get<int64_t>();
    }
    if (!json_read_string(*it, "message", e.message)) return fail("error message is not a string");
    if (auto d = it->find("data"); d != it->end()) e.data = *d;
    in.error = std::move(e);
  }
  return in;
}

// Arrays keep their element order but each element is sorted recursively; scalars come back
// unchanged. Keys go through std::sort on std::string, so uppercase sorts before lowercase ("B"
// before "a").
Json SortKeys(const Json& j) {
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(SortKeys(v));
    return out;
  }
  if (!j.is_object()) return j;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = SortKeys(j.at(k));
  return out;
}

// With an id the frame is a request, without one a notification. An empty dump is treated as a
// serialisation failure, and the trailing line feed keeps one message per line.
Result<std::string> encode(std::optional<int64_t> id, const std::string& method, const std::optional<Json>& params) {
  Json req = Json::object();
  req["jsonrpc"] = "2.0";
  if (id) req["id"] = *id;
  req["method"] = method;
  if (params) req["params"] = SortKeys(*params);
  std::string frame = dump_json(req);
  if (frame.empty()) return fail("encode request: cannot serialise");
  frame += '\n';
  return frame;
}

}  // namespace quorrin::mcp
