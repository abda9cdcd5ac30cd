/*
 * Turns a tools/call result into text for the model. DecodeCallResult checks the JSON and copies
 * it into a CallResult, renderContent flattens the content blocks into lines, and boundResult caps
 * the text at kMaxResultBytes.
 */
#include <fmt/format.h>

#include "mcp/client.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::mcp {

// A null result gives an empty CallResult; members that are absent keep their defaults.
Result<CallResult> DecodeCallResult(const Json& result) {
  CallResult r;
  if (result.is_null()) return r;
  if (!result.is_object()) return fail("result is not an object");
  if (auto it = result.find("content"); it != result.end() && !it->is_null()) {
    if (!it->is_array()) return fail("content is not a list");
    for (const auto& item : *it) {
      if (!item.is_object()) return fail("content block is not an object");
      ContentItem c;
      if (!json_read_string(item, "type", c.type) || !json_read_string(item, "text", c.text) ||
          !json_read_string(item, "data", c.data) || !json_read_string(item, "mimeType", c.mimeType) ||
          !json_read_string(item, "uri", c.uri)) {
        return fail("content block has a member of the wrong type");
      }
      if (auto res = item.find("resource"); res != item.end()) c.resource = *res;
      r.content.push_back(std::move(c));
    }
  }
  if (auto it = result.find("structuredContent"); it != result.end()) r.structuredContent = *it;
  if (auto it = result.find("isError"); it != result.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("isError is not a boolean");
    r.isError = it->get<bool>();
  }
  return r;
}

// Text blocks are passed through verbatim. Image and audio blocks become placeholders with their
// base64 length, e.g. "[image: image/png, 1024 bytes base64]". Resources are shown by uri, and
// blocks of other types contribute their text if they have any.
std::string renderContent(const std::vector<ContentItem>& content, const Json& structuredContent) {
  std::vector<std::string> parts;
  bool produced = false;
  for (const auto& c : content) {
    if (c.type == "text") {
      parts.push_back(c.text);
      produced = true;
    } else if (c.type == "image" || c.type == "audio") {
      parts.push_back(fmt::format("[{}: {}, {} bytes base64]", c.type, c.mimeType, c.data.size()));
      produced = true;
    } else if (c.type == "resource") {
      parts.push_back(c.uri.empty() ? "[embedded resource]" : "[resource: " + c.uri + "]");
      produced = true;
    } else if (!c.text.empty()) {
      parts.push_back(c.text);
      produced = true;
    }
  }
  // structuredContent is used only when no block produced anything. A text block with empty text
  // still counts as produced, so in that case the structured content is ignored.
  if (!produced && !structuredContent.is_null()) return boundResult(dump_json(structuredContent));
  // Empty parts are dropped so the join leaves no blank lines.
  std::vector<std::string> kept;
  for (auto& p : parts) {
    if (!p.empty()) kept.push_back(std::move(p));
  }
  return boundResult(join(kept, "\n"));
}

// Text of 49152 bytes or less is returned unchanged. Longer text is cut at a UTF-8 boundary and
// followed by a notice giving the full and shown byte counts and asking for narrower arguments, so
// the output can exceed the limit by the length of that notice.
std::string boundResult(const std::string& text) {
  if (text.size() <= kMaxResultBytes) return text;
  size_t cut = utf8::cut_boundary(text, kMaxResultBytes);
  return text.substr(0, cut) +
         fmt::format("\n\n[结果过长已截断：完整 {} 字节，此处只显示前 {} 字节。请改用更精确的参数（指定子目录或文件名，或用 "
                     "glob / grep 缩小范围），不要重复同样的调用。]",
                     text.size(), cut);
}

}  // namespace quorrin::mcp
