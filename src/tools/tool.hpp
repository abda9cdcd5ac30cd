// A tool the model can call, and the providers that offer tools.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorrin::tools {

// What a tool run returns: the result text and, on failure, an error. A tool
// may return text together with an error (the shell does); the caller
// decides what to show.
struct ToolResult {
  std::string output;
  std::optional<Error> error;

  static ToolResult ok(std::string text) { return ToolResult{std::move(text), std::nullopt}; }
  static ToolResult err(Error e) { return ToolResult{std::string(), std::move(e)}; }
  static ToolResult err(std::string text) { return ToolResult{std::string(), Error(std::move(text))}; }
};

using RunFn = std::function<ToolResult(const ContextPtr& ctx, const std::string& args)>;

struct Tool {
  std::string Name;
  std::string Description;
  RunFn Run;
  std::string Provider;  // filled when listed or resolved
  Json Schema;           // JSON object, or null when the tool has none
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string Name() const = 0;
  virtual Result<std::vector<Tool>> Tools(const ContextPtr& ctx) = 0;
};

// Optional second interface of a provider.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Status Close() = 0;
};

// Builds the common schema shape: {"type":"object","properties":{...},
// "required":[...]} (no "required" key when `required` is empty and
// `with_required` is false).
struct SchemaProp {
  std::string key;
  std::string type;  // "string", "integer", "boolean", "array", "object"
  std::string description;
  Json extra = Json();  // merged into the property object (e.g. "items")
};
Json ObjectSchema(const std::vector<SchemaProp>& props, const std::vector<std::string>& required,
                  bool with_required = true);

}  // namespace quorrin::tools
