// One connected MCP server seen as a tool provider: its tools are named
// "<server>__<tool>", described with a hint for the text call protocol,
// and take the model's argument text decoded into a JSON object.
//
// The provider does not close its client: the servers' lifetime belongs
// to whoever connected them, which shares them between agents.
#pragma once

#include <memory>
#include <string>

#include "mcp/client.hpp"
#include "tools/tool.hpp"

namespace quorrin::mcp {

class Provider : public tools::Provider {
 public:
  Provider(std::shared_ptr<Client> client, std::string scope);

  // "mcp:" + the server's name as configured.
  std::string Name() const override;
  Result<std::vector<tools::Tool>> Tools(const ContextPtr& ctx) override;
  // The directory the server was started on, or empty.
  const std::string& RestrictedTo() const { return restricted_to_; }
  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  tools::Tool convert(const ToolDef& def) const;

  std::shared_ptr<Client> client_;
  std::string prefix_;
  std::string restricted_to_;
};

std::shared_ptr<Provider> NewProvider(std::shared_ptr<Client> client);
std::shared_ptr<Provider> NewProviderWithScope(std::shared_ptr<Client> client, const std::string& scope);

// Internal pieces, exposed for tests.
std::string sanitizeName(const std::string& name);
std::string schemaHint(const Json& inputSchema, const std::string& fullName);
Result<Json> decodeArguments(const std::string& raw);

}  // namespace quorrin::mcp
