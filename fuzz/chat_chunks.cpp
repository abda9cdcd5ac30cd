// The chat client's reading of a streamed answer: SSE framing, chunk JSON
// (odd numbers, lone surrogates, deep nesting), tool-call fragments and the
// completeness check, fed through an in-memory transport. Never a crash;
// every delta handed on is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "llm/client.hpp"
#include "net/http.hpp"
#include "util/utf8.hpp"

namespace {

class OneAnswer final : public quorrin::net::HttpClient {
 public:
  std::string body;
  quorrin::Status Stream(const quorrin::ContextPtr&, const quorrin::net::Request&, quorrin::net::Sink& sink) override {
    quorrin::net::ResponseHead head;
    head.status = 200;
    head.status_text = "200 OK";
    if (sink.on_head) sink.on_head(head);
    // Two pieces: a cut inside the body as well.
    size_t half = body.size() / 2;
    if (sink.on_body && !sink.on_body(std::string_view(body).substr(0, half))) return {};
    if (sink.on_body) sink.on_body(std::string_view(body).substr(half));
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  auto transport = std::make_shared<OneAnswer>();
  transport->body.assign(reinterpret_cast<const char*>(data), size);
  auto client = llm::NewClientWithTransport("http://fuzz.invalid/v1", "k", "m", 0, transport);
  if (!client) __builtin_trap();
  llm::Observer obs;
  obs.OnDelta = [](const std::string& s) {
    if (!utf8::valid(s)) __builtin_trap();
  };
  obs.OnToolCalls = [](const std::vector<llm::ToolCall>&) {};
  obs.OnUsage = [](const llm::Usage&) {};
  (void)(*client)->ChatStream(Context::background(), "x", obs.OnDelta);
  (void)(*client)->ChatStreamMessagesTools(Context::background(), {{"user", "x", {}, {}, ""}}, nullptr, obs);
  return 0;
}
