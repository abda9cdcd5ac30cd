/*
 * Adapts a connected MCP Client into tools::Tool values. Each server tool gets a name prefixed
 * with the sanitised server name, a description ending in a call hint built from its input schema,
 * and a Run closure that decodes the model's argument text and forwards it to Client::CallTool.
 * Provider::Tools fetches the definitions from the client and passes each through convert;
 * sanitizeName, schemaHint and decodeArguments are pure helpers with no shared state.
 */
#include "mcp/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace quorrin::mcp {

// Trims, then maps every rune outside ASCII letters, digits, '-' and '_' to a single '_', so "my
// server!" becomes "my_server_". A multi-byte character also yields one '_'. A result that is
// empty or all underscores becomes "server".
std::string sanitizeName(const std::string& name) {
  std::string out;
  const std::string trimmed = trim(name);
  for (char32_t r : utf8::Runes(trimmed)) {
    bool keep = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' || r == '_';
    out += keep ? static_cast<char>(r) : '_';
  }
  if (out.find_first_not_of('_') == std::string::npos) return "server";
  return out;
}

// Any unexpected schema shape gives the plain hint: not an object, a non-string type, missing or
// empty properties, or required not an array of strings. Example: properties {path, limit} with
// required ["path"] gives "using: limit, path*", because the names are sorted after the '*' is
// added.
std::string schemaHint(const Json& schema, const std::string& fullName) {
  auto plain = fmt::format("Call as TOOL:{} {{}}", fullName);
  if (!schema.is_object()) return plain;
  if (auto t = schema.find("type"); t != schema.end() && !t->is_null() && !t->is_string()) return plain;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object() || props->empty()) return plain;
  std::vector<std::string> required;
  if (auto r = schema.find("required"); r != schema.end() && !r->is_null()) {
    if (!r->is_array()) return plain;
    for (const auto& v : *r) {
      if (!v.is_string()) return plain;
      required.push_back(v.get<std::string>());
    }
  }
  std::vector<std::string> names;
  for (auto it = props->begin(); it != props->end(); ++it) {
    std::string n = it.key();
    if (std::find(required.begin(), required.end(), n) != required.end()) n += "*";
    names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  return fmt::format("Call as TOOL:{} with a JSON object using: {}", fullName, join(names, ", "));
}

// Blank text becomes {}. The whole text is tried first, and a top-level null also counts as {}.
Result<Json> decodeArguments(const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty()) return Json::object();
  auto as_object = [](std::string_view s) -> std::optional<Json> {
    auto j = parse_json(s);
    if (!j) return std::nullopt;
    if (j->is_null()) return Json::object();
    if (j->is_object()) return std::move(*j);
    return std::nullopt;
  };
  if (auto j = as_object(text)) return *j;
  // A nesting-depth failure is reported at once, because taking a brace-delimited slice would not
  // make the text any shallower.
  if (auto whole = parse_json(text); !whole && whole.error().is(ErrJsonTooDeep)) {
    return fail(Error::wrap("arguments", whole.error()));
  }
  // Otherwise the span from the first '{' to the last '}' is tried, so "Here: {\"a\":1} ok" yields
  // {"a":1}.
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    if (auto j = as_object(std::string_view(text).substr(open, close - open + 1))) return *j;
  }
  std::string shown = text;
  // Text over 80 bytes is truncated with utf8::truncate and marked with an ellipsis before it is
  // quoted in the error.
  if (shown.size() > 80) shown = std::string(utf8::truncate(shown, 80)) + "…";
  return fail(fmt::format("arguments must be a JSON object, got {}", quote(shown)));
}

// client_ is declared before prefix_, so it is already set when prefix_ reads client_->Name().
Provider::Provider(std::shared_ptr<Client> client, std::string scope)
    : client_(std::move(client)), prefix_(sanitizeName(client_->Name()) + "__"), restricted_to_(std::move(scope)) {}

std::string Provider::Name() const { return "mcp:" + client_->Name(); }

// Errors from the client propagate unchanged; definitions without a name are skipped.
Result<std::vector<tools::Tool>> Provider::Tools(const ContextPtr& ctx) {
  TRY_ASSIGN(auto defs, client_->Tools(ctx));
  std::vector<tools::Tool> out;
  for (const auto& d : defs) {
    if (d.name.empty()) continue;
    out.push_back(convert(d));
  }
  return out;
}

// The description falls back from description to title to "MCP tool <name>". The closure captures
// the shared client, keeping it alive for as long as the tool exists, and sends the server's
// unprefixed tool name.
tools::Tool Provider::convert(const ToolDef& def) const {
  tools::Tool t;
  t.Name = prefix_ + def.name;
  std::string desc = trim(def.description);
  if (desc.empty()) desc = trim(def.title);
  if (desc.empty()) desc = "MCP tool " + def.name;
  t.Description = desc + " " + schemaHint(def.inputSchema, t.Name);
  t.Schema = Json();  // the hint in the description carries the arguments
  std::string tool = def.name;
  t.Run = [client = client_, tool](const ContextPtr& ctx, const std::string& raw) -> tools::ToolResult {
    auto args = decodeArguments(raw);
    if (!args) return tools::ToolResult::err(args.error());
    auto text = client->CallTool(ctx, tool, *args);
    if (!text) return tools::ToolResult::err(text.error());
    return tools::ToolResult::ok(std::move(*text));
  };
  return t;
}

// Empty scope, so RestrictedTo() returns an empty string.
std::shared_ptr<Provider> NewProvider(std::shared_ptr<Client> client) {
  return std::make_shared<Provider>(std::move(client), "");
}

std::shared_ptr<Provider> NewProviderWithScope(std::shared_ptr<Client> client, const std::string& scope) {
  return std::make_shared<Provider>(std::move(client), scope);
}

}  // namespace quorrin::mcp
