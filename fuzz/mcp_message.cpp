// MCP messages from a server and arguments from the model: decoding any
// line gives a message or an error, and a decoded tool result renders to
// valid UTF-8 text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/client.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/provider.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorrin;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto in = mcp::DecodeIncoming(line);
  if (in) {
    if (in->error) (void)mcp::RpcErrorText(&*in->error);
    auto r = mcp::DecodeCallResult(in->result);
    if (r) {
      std::string text = mcp::renderContent(r->content, r->structuredContent);
      if (!utf8::valid(text)) __builtin_trap();
    }
    (void)mcp::SortKeys(in->params);
  }
  auto args = mcp::decodeArguments(std::string(line));
  if (args) (void)mcp::encode(1, "tools/call", Json{{"name", "t"}, {"arguments", *args}});
  return 0;
}
