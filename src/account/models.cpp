// An endpoint's model list with the key as the account writes keys.
#include "account/client.hpp"
#include "llm/models.hpp"
#include "util/strings.hpp"

namespace quorrin::account {

std::string NormalizeKey(std::string_view key) {
  std::string k = trim(key);
  if (!k.empty() && !k.starts_with("sk-")) k = "sk-" + k;
  return k;
}

Result<std::vector<std::string>> FetchModels(const ContextPtr& ctx, std::string_view chat_base_url,
                                             std::string_view key) {
  return llm::ListModels(ctx, chat_base_url, NormalizeKey(key));
}

}  // namespace quorrin::account
